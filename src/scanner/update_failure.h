#pragma once
#include <QString>

// Why an update failed, as far as the updater's exit code and output tell,
// and the one Swedish line that says so and what to do about it.
namespace update_failure {

enum class Cause {
    Network, // no connection, or the server's name could not be resolved
    Refused, // the mirror refuses or rate-limits this address
    DiskFull,
    NoWriteAccess, // a folder or file the updater may not write
    BadConfig, // the configuration file is broken
    Unknown,
};

// Reads the updater's lines as they come; keeps only what it has seen.
class Reader {
public:
    void feed(const QString& line);
    Cause cause(int exit_code) const;

private:
    bool network_ = false;
    bool refused_ = false;
    bool disk_full_ = false;
    bool no_write_ = false;
    bool bad_config_ = false;
};

// The line for `cause`; `config_file` names the configuration in use.
QString advice(Cause cause, const QString& config_file);

}
