#pragma once
#include <QString>
#include <functional>

// One diagnostic line on standard output. Tests may capture the lines.
namespace console {
void print(const QString& line);
// Replaces the sink; an empty function restores standard output.
void set_sink(std::function<void(const QString&)> sink);
}
