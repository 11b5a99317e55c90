// Loads arbitrary bytes as config.json, saves, and loads the saved file again:
// no crash, the saved settings load back the same, and a file the store
// refuses stays as it was.
#include "../tests/support/settings_access.h"
#include "config/settings.h"
#include "utils/console.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

struct Sandbox {
    QTemporaryDir dir;
    Sandbox()
    {
        if (!dir.isValid())
            std::abort();
        qputenv("HOME", dir.path().toUtf8());
        QDir::setCurrent(dir.path());
        console::set_sink([](const QString&) {});
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sandbox sandbox;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile f(QStringLiteral("config.json"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(input);
    }
    const Settings::StandardPaths nowhere{QStringLiteral("/nonexistent/clamscan"),
                                          QStringLiteral("/nonexistent/freshclam")};
    try {
        Settings first(nowhere);
        first.is_configured();
        if (!first.save_config())
            std::abort();
        Settings second(nowhere);
        const auto& saved = SettingsTestAccess::data(first);
        const auto& loaded = SettingsTestAccess::data(second);
        if (loaded != saved)
            std::abort();
        if (Settings::serialize(loaded) != Settings::serialize(saved))
            std::abort();
    } catch (const std::runtime_error&) {
        // Files the store refuses (not UTF-8, not an object, nested too
        // deep) end start-up and are not touched.
        QFile f(QStringLiteral("config.json"));
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != input)
            std::abort();
    }
    return 0;
}
