#pragma once
// The quick scan's summary as the user must see it, with `count` places.
#include <QString>

inline QString expected_summary(qsizetype count)
{
    return QStringLiteral("SNABBSKANNING - Kritiska områden (%1 platser)\n"
                          "\n"
                          "Följande områden kommer att skannas:\n"
                          "\n"
                          "✓ Autostart-mappar (malware som startar automatiskt)\n"
                          "✓ Temporära filer (nedladdningar och temporära filer)\n"
                          "✓ Nedladdningsmapp (nyligen nedladdade filer)\n"
                          "✓ AppData (applikationsdata där malware ofta gömmer sig)\n"
                          "✓ Skrivbord (användarnedladdningar)\n"
                          "✓ Senast använda filer\n"
                          "\n"
                          "Detta är en snabb kontroll av de mest riskfyllda områdena.\n"
                          "För fullständig skanning, välj en specifik mapp eller hela filsystemet (/).\n")
        .arg(count);
}
