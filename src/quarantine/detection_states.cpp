/*
 * Keeps the last action taken on each path and works out from it what a detection's file has
 * become. The state then decides the suffix a line shows, which actions are offered and which
 * detections a joint move takes. Paths are keyed by their raw bytes, and a path without an entry
 * is in place.
 */
#include "quarantine/detection_states.h"

#include <QSet>

void DetectionStates::set(const file_ops::NativePath& path, State state, qint64 at_ns)
{
    by_path_.insert(path.raw(), Entry{state, at_ns});
}

// With an action recorded at 500, a detection whose run began at 400 gets the action's state,
// while one whose run began at 700 is in place again. A detection without a start time takes the
// recorded state.
DetectionStates::State DetectionStates::of(const QuarantineStore::Detection& detection) const
{
    const auto it = by_path_.constFind(detection.path.raw());
    if (it == by_path_.constEnd())
        return State::InPlace;
    // A run that began after the action found the file anew.
    if (detection.scanned_since_ns && *detection.scanned_since_ns > it->at_ns)
        return State::InPlace;
    return it->state;
}

QString DetectionStates::suffix(State state)
{
    switch (state) {
    case State::InPlace:
        break;
    case State::Quarantined:
        return QStringLiteral(" — i karantän");
    case State::Deleted:
        return QStringLiteral(" — borttagen");
    case State::Restored:
        return QStringLiteral(" — återställd");
    case State::FalseAlarm:
        return QStringLiteral(" — falsklarm");
    }
    return {};
}

DetectionStates::Offer DetectionStates::offer(State state)
{
    switch (state) {
    case State::InPlace:
    case State::Restored:
        return {true, true, true};
    case State::FalseAlarm:
        // Marked harmless, yet still the user's to move or remove.
        return {true, true, false};
    case State::Quarantined:
    case State::Deleted:
        break;
    }
    return {};
}

DetectionStates::Plan DetectionStates::plan_move(const QList<QuarantineStore::Detection>& detections,
                                                 const Exists& exists) const
{
    Plan plan;
    QSet<QByteArray> seen;
    for (const QuarantineStore::Detection& d : detections) {
        // The first detection of a path decides for it; repeats are neither moved nor counted, so
        // two signatures on one file give one move.
        if (seen.contains(d.path.raw()))
            continue;
        seen.insert(d.path.raw());
        switch (of(d)) {
        case State::Quarantined:
            ++plan.quarantined;
            continue;
        case State::Deleted:
            ++plan.gone;
            continue;
        case State::Restored:
        case State::FalseAlarm:
            ++plan.kept;
            continue;
        case State::InPlace:
            break;
        }
        if (!exists(d.path)) {
            ++plan.gone;
            continue;
        }
        plan.to_move << d;
    }
    return plan;
}
