/*
 * Turns the messages of one run into one history record. begin() starts a fresh run_, observe()
 * fills it message by message, and the typed end message closes it, straight through finish() for
 * an update and by way of take() for a scan. finish() settles outcome and status, then hands the
 * record to `write` or appends it to the store. active_ guards the order: with no run open,
 * observe() and finish() change nothing.
 */
#include "history/run_recorder.h"
#include "account/run_account.h"
#include "quarantine/detection.h"
#include "scanner/scan_output.h"
#include "scanner/signature_info.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>

namespace history {

namespace {

const QString NOT_SCANNED_MORE = QStringLiteral("och %1 till som inte sparas i historiken");

Outcome update_outcome(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Updated:
        return Outcome::Done;
    case UpdateOutcome::Stopped:
        return Outcome::Stopped;
    case UpdateOutcome::Failed:
        break;
    }
    return Outcome::Failed;
}

Outcome outcome_of(const account::RunAccount& run)
{
    // Threats counts as Done like Clean: the outcome tells how the scan ended, while what it found
    // stands in the detections.
    switch (run.outcome()) {
    case account::Outcome::Clean:
    case account::Outcome::Threats:
        return Outcome::Done;
    case account::Outcome::Incomplete:
        return Outcome::Incomplete;
    case account::Outcome::Failed:
        return Outcome::Failed;
    case account::Outcome::Stopped:
        break;
    }
    return Outcome::Stopped;
}

}

RunRecorder::RunRecorder(std::shared_ptr<HistoryStore> store)
    : store_(std::move(store))
{
}

void RunRecorder::begin(const Start& start, const QDateTime& now)
{
    // Must come before run_ is replaced, or the open run would be lost without a record.
    if (active_)
        finish();
    run_ = RunRecord{};
    run_.id = new_run_id();
    run_.started = now.toUTC();
    run_.kind = start.kind;
    run_.origin = start.origin;
    run_.targets = start.targets;
    run_.engine = start.engine;
    run_.signature_versions = start.signature_versions;
    active_ = true;
    seen_end_.reset();
    last_error_.clear();
}

QStringList RunRecorder::signature_versions(const QList<signature_info::Database>& databases)
{
    QStringList versions;
    for (const signature_info::Database& db : databases)
        versions << QStringLiteral("%1 %2").arg(db.name).arg(db.version);
    return versions;
}

bool RunRecorder::observe(const QueueMessage& message)
{
    if (!active_)
        return false;
    const MessageKind kind = message.type_or_default();
    // A run ends with its typed end, never with a text.
    if (kind == MessageKind::RunEnd) {
        // The payload has to fit the kind of run: an account for a scan, an update outcome for the
        // others. An end message that does not fit leaves the run open until finish() is called.
        if (message.account && is_scan(run_.kind)) {
            take(*message.account);
            return true;
        }
        if (message.update_outcome && !is_scan(run_.kind)) {
            seen_end_ = update_outcome(*message.update_outcome);
            finish(*seen_end_);
            return true;
        }
        return false;
    }
    if (is_internal(kind))
        return false;
    const QString text = message.message_or_default();
    switch (kind) {
    case MessageKind::Infected:
        if (const auto path = detection::path_of(message))
            run_.detections << Detection{*path, detection::signature_of(message), DetectionState::InPlace, {}};
        break;
    case MessageKind::Status:
        run_.status = text;
        break;
    case MessageKind::Error:
        // Kept until the next begin(), so in a run without a typed end one error is enough for
        // Failed, whatever messages follow it.
        last_error_ = text;
        break;
    default:
        break;
    }
    return false;
}

void RunRecorder::take(const account::RunAccount& run, const QDateTime& now)
{
    run_.files_scanned = run.files_scanned();
    run_.bytes_scanned = run.bytes_scanned();
    run_.not_scanned = run.not_scanned_texts();
    // With 130 counted and 100 texts listed, the added last line speaks of 30 more.
    if (run.not_scanned_count() > run_.not_scanned.size())
        run_.not_scanned << NOT_SCANNED_MORE.arg(run.not_scanned_count() - run_.not_scanned.size());
    // The account replaces what observe() gathered from Infected messages; without the clear those
    // files would be listed twice.
    run_.detections.clear();
    for (const account::Threat& threat : run.threats())
        run_.detections << Detection{threat.path, threat.signature, DetectionState::InPlace, {}};
    run_.engine = run.engine();
    // A target reached through a link for its name's sake is recorded by
    // its real name (escaped where it is no text).
    QList<QByteArray> given;
    for (const QString& target : run_.targets)
        given << QFile::encodeName(target);
    // Compared as bytes, because a name that is no valid text has no faithful QString. A quick
    // scan keeps the targets it was begun with.
    if (run_.kind != RunKind::QuickScan && !run.raw_targets().isEmpty() && run.raw_targets() != given)
        run_.targets = run.targets();
    const Outcome outcome = outcome_of(run);
    seen_end_ = outcome;
    finish(outcome, run.end_status().text, now);
}

std::optional<RunRecord> RunRecorder::finish(std::optional<Outcome> outcome, const std::optional<QString>& status,
                                             const QDateTime& now)
{
    if (!active_)
        return std::nullopt;
    // Cleared before the callbacks below, so a finish() called from one of them returns nothing
    // instead of recording the run twice.
    active_ = false;
    run_.ended = now.toUTC();
    if (run_.ended < run_.started)
        run_.ended = run_.started; // a clock set back meanwhile
    // The caller's outcome goes first, then the typed end, and only then whether an error was
    // seen.
    if (!outcome)
        outcome = seen_end_ ? *seen_end_ : last_error_.isEmpty() ? Outcome::Done : Outcome::Failed;
    run_.outcome = *outcome;
    if (status)
        run_.status = *status;
    else if (!seen_end_ && run_.outcome == Outcome::Failed && !last_error_.isEmpty())
        run_.status = last_error_;
    // Asked before the record is handed on, and replaces versions set earlier.
    if (signature_versions_at_end)
        run_.signature_versions = signature_versions_at_end();
    if (write) {
        write(run_);
        return run_;
    }
    // Without a store, on_recorded gets false and an empty reason.
    QString error;
    const bool written = store_ && store_->append(run_, &error);
    if (on_recorded)
        on_recorded(run_, written, error);
    return run_;
}

}
