/*
 * Reads, extends and writes a user's LAN receipts and LAN settings as JSON text. Receipts go from
 * readLanReceipts through findLanReceipt and appendLanReceipt to encodeLanReceipts, on a list the
 * caller holds. A receipt text that does not parse is swallowed, while a settings text that does
 * not parse throws.
 */
#include "store/stored_lan.h"

#include "core/failures.h"
#include "data/lan/lan_sync_models.h"

LanJson::List readLanReceipts(const std::optional<QByteArray> &text)
{
    LanJson::List receipts;
    if (!text)
        return receipts;
    try {
        const LanJson list = LanJson::parse(*text, lan::recordFormatMessage());
        if (!list.isList())
            return receipts;
        for (const LanJson &item : list.list()) {
            if (item.isObject())
                receipts.push_back(item);
        }
    } catch (const Failure &) {
    }
    return receipts;
}

std::optional<LanJson> findLanReceipt(const LanJson::List &receipts, const QString &operation)
{
    // Searched from the oldest on, so the earliest receipt wins if an operation occurs twice.
    for (const LanJson &receipt : receipts) {
        const LanJson *id = receipt.find(u"operation");
        if (id != nullptr && id->isString() && id->string() == operation)
            return receipt;
    }
    return std::nullopt;
}

void appendLanReceipt(LanJson::List &receipts, const QString &operation, const QString &hash, const QString &savedAt)
{
    receipts.push_back(LanJson(LanJson::Object{{QStringLiteral("operation"), LanJson(operation)},
                                               {QStringLiteral("hash"), LanJson(hash)},
                                               {QStringLiteral("savedAt"), LanJson(savedAt)}}));
    // With 64 kept, one more push makes 65, and erasing from begin() to end() - 64 removes just
    // the first.
    if (qsizetype(receipts.size()) > kMaxLanReceipts)
        receipts.erase(receipts.begin(), receipts.end() - kMaxLanReceipts);
}

QByteArray encodeLanReceipts(LanJson::List receipts)
{
    return QByteArray::fromStdString(LanJson(std::move(receipts)).compact());
}

LanJson::Object readLanSettings(const std::optional<QByteArray> &text)
{
    // An absent value takes the same path as stored text. Nothing is caught here, so a failure
    // reaches the caller.
    return lanMap(LanJson::parse(text ? QByteArrayView(*text) : QByteArrayView("{}"), lan::recordFormatMessage()));
}

QByteArray encodeLanSettings(LanJson::Object settings)
{
    return QByteArray::fromStdString(LanJson(std::move(settings)).compact());
}
