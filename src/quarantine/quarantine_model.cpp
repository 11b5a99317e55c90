/*
 * Presents the quarantine's items as a flat, read-only table for Qt views. The items are a
 * snapshot: reload() fetches them from the store and set_items() swaps them in within a model
 * reset, after which data() answers from the list alone. Paths are escaped for the tooltip, times
 * are shown in local time and sizes in Swedish form.
 */
#include "quarantine/quarantine_model.h"
#include "utils/text_safety.h"

#include <QLocale>

namespace {

// The order must follow the Column enum, since headerData() picks the text by section number.
const QString HEADERS[] = {
    QStringLiteral("Namn"),  QStringLiteral("Ursprunglig mapp"), QStringLiteral("Hot"),
    QStringLiteral("Datum"), QStringLiteral("Storlek"),
};
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm");
const QString BYTES = QStringLiteral("%1 byte");
const char* const UNITS[] = {"kB", "MB", "GB", "TB"};

}

QuarantineModel::QuarantineModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void QuarantineModel::reload(const QuarantineStore& store)
{
    set_items(store.items());
}

void QuarantineModel::set_items(QList<QuarantineItem> items)
{
    // The swap must lie between the two reset calls, so that views drop their indexes into the old
    // list before the row count changes.
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

// The pointer leads into the list and holds only until the next set_items() or reload(); a row out
// of range gives null.
const QuarantineItem* QuarantineModel::item_at(int row) const
{
    return row >= 0 && row < items_.size() ? &items_.at(row) : nullptr;
}

int QuarantineModel::rowCount(const QModelIndex& parent) const
{
    // Items have no children, and Qt asks for those with a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int QuarantineModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QuarantineModel::data(const QModelIndex& index, int role) const
{
    const QuarantineItem* item = index.isValid() ? item_at(index.row()) : nullptr;
    if (!item)
        return {};
    // The id is the same in each column, so any cell of a row leads to its item.
    if (role == IdRole)
        return item->id;
    if (role == Qt::ToolTipRole)
        return text_safety::escape_path(item->original_path);
    if (role == Qt::TextAlignmentRole && index.column() == Size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name:
        return item->name();
    case Folder:
        return item->folder();
    case Threat:
        return item->signature;
    case Date:
        return item->quarantined_at.toLocalTime().toString(DATE_FORMAT);
    case Size:
        return size_text(item->size);
    default:
        return {};
    }
}

QVariant QuarantineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return HEADERS[section];
}

QString QuarantineModel::size_text(qint64 bytes)
{
    if (bytes < 1000)
        return BYTES.arg(bytes);
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    // At least one division is certain here, since smaller values have returned, so unit never
    // stays at -1. The limit of 3 keeps it inside UNITS: 1500 gives "1,5 kB", 2 000 000 gives "2,0
    // MB", and anything beyond terabytes stays in TB.
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    return swedish.toString(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(UNITS[unit]);
}
