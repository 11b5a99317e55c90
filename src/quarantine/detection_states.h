#pragma once
#include "quarantine/quarantine_store.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

// What became of each detection's file since it was found: moved into the
// quarantine, deleted, restored or marked as a false alarm. An action on a
// path applies to the detections of it found so far; a later scan that finds
// the file again gives a detection of its own, in place.
class DetectionStates {
public:
    enum class State { InPlace, Quarantined, Deleted, Restored, FalseAlarm };

    // Records `state` for `path` as of `at_ns` (the file clock).
    void set(const file_ops::NativePath& path, State state, qint64 at_ns);
    // The state of a detection: the last action on its path taken after the
    // detection's run began.
    State of(const QuarantineStore::Detection& detection) const;

    // " — i karantän" and the like, as a line shows its state; empty in place.
    static QString suffix(State state);

    // What may still be done to a detection's file in a state.
    struct Offer {
        bool move = false; // into the quarantine
        bool delete_file = false; // for good, where it is
        bool false_alarm = false;
    };
    static Offer offer(State state);

    // Moving a run's detections together: those still in place go, each
    // path once; the others are counted by why they stay.
    struct Plan {
        QList<QuarantineStore::Detection> to_move;
        int quarantined = 0; // already in the quarantine
        int gone = 0; // deleted, or no longer where it was found
        int kept = 0; // restored or marked as a false alarm by the user
    };
    using Exists = std::function<bool(const file_ops::NativePath&)>;
    Plan plan_move(const QList<QuarantineStore::Detection>& detections, const Exists& exists) const;

private:
    struct Entry {
        State state = State::InPlace;
        qint64 at_ns = 0;
    };
    QHash<QByteArray, Entry> by_path_;
};
