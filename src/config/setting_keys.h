#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// Every member of config.json that the program uses: its name, its type,
// its default and the rule a stored value must meet. The settings store
// reads and writes the file's members through this table alone; members it
// does not name stay as they are, in their places.
namespace setting_keys {

enum class Key {
    FreshclamConfig,
    DatabaseDir,
    ClamscanPath,
    FreshclamPath,
    ScanEngine,
    OnDetection,
    HistoryDays,
    DetectPua,
    ScanArchives,
    MaxFileMb,
    MaxScanMb,
    Exclude,
    PreloadEngine,
    Autostart,
    Schedule,
    Tray,
    TrayHintShown,
};

enum class Type {
    Path, // text; one holding a control character counts as not set
    Choice, // one of `choices`, stored as its text; the first is the default
    Flag, // true or false
    Number, // a whole number from `min` to `max`
    List, // a list of texts, each meeting `entry_problem`
    Group, // an object of members that its owner reads
};

struct Member {
    Key key;
    const char* name;
    Type type;
    bool flag_default = false;
    // Number: the default; nothing means not stored (null counts as not
    // stored too), and `unset_text` says what applies then.
    std::optional<int> number_default;
    int min = 0;
    int max = 0;
    const char* unit = ""; // Number: "MB", "days"
    const char* unset_text = ""; // Number without a default, List: what applies when none is stored
    std::vector<const char*> choices;
    int max_entries = 0; // List
    const char* list_rule = ""; // List: what a value that is no list is not
    // List: why an entry cannot be used (English, for the console), or nothing.
    std::function<std::optional<QString>(const QString&)> entry_problem;
    // A bad list in a complaint is given by its length alone.
    bool lists_counted = false;
};

const Member& member(Key key);
QString name(Key key);

// A console line about a stored value that is not used.
using Complain = std::function<void(const QString& line)>;

// Reading `doc` (a JSON object). Each returns the stored value when it meets
// the key's rule; otherwise the default, after one line to `complain` that
// names the key, what is wrong, what is used instead and the value.
std::optional<QString> read_path(const nlohmann::ordered_json& doc, Key key, const Complain& complain);
int read_choice(const nlohmann::ordered_json& doc, Key key, const Complain& complain);
bool read_flag(const nlohmann::ordered_json& doc, Key key, const Complain& complain);
std::optional<int> read_number(const nlohmann::ordered_json& doc, Key key, const Complain& complain);
QStringList read_list(const nlohmann::ordered_json& doc, Key key, const Complain& complain);
// A group as stored; absent when the member is missing.
std::optional<nlohmann::ordered_json> read_group(const nlohmann::ordered_json& doc, Key key);

// Writing into `doc`: a member new to the file goes at its end, one already
// there keeps its place.
void write_path(nlohmann::ordered_json& doc, Key key, const QString& value);
void write_choice(nlohmann::ordered_json& doc, Key key, int index);
void write_flag(nlohmann::ordered_json& doc, Key key, bool value);
// Nothing removes the member (a limit not set: ClamAV's own applies).
void write_number(nlohmann::ordered_json& doc, Key key, std::optional<int> value);
void write_list(nlohmann::ordered_json& doc, Key key, const QStringList& value);
void write_group(nlohmann::ordered_json& doc, Key key, const nlohmann::ordered_json& value);

}
