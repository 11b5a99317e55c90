#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Whether the machine is protected, judged from what the program knows: its
// signatures, its history of runs, its schedule and its engine.
namespace protection {

enum class Level { Protected, ActionRecommended, NotProtected };

// The one-click remedy offered beside a reason.
enum class Remedy { None, Update, Scan, OpenQuarantine, OpenSchedule };

struct Reason {
    Level level = Level::ActionRecommended;
    QString text; // in Swedish, e.g. "Virusdefinitionerna är 9 dagar gamla"
    Remedy remedy = Remedy::None;
};

struct Status {
    Level level = Level::Protected;
    QList<Reason> reasons; // the worst first
};

// "Skyddad", "Åtgärd rekommenderas", "Ej skyddad".
QString level_text(Level level);
// The level and, where there is one, its first reason, on one line.
QString summary_line(const Status& status);

}
