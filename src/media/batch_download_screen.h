#pragma once

#include "core/app_repository.h"
#include "core/drama.h"
#include "media/batch_downloads.h"
#include "store/local_store.h"
#include "store/store_binding.h"
#include "ui/keyed_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The page "批量下载": the dramas picked on the home screen turned into downloads through one BatchDownloads,
// made when the page completes (which starts reading at once) and disposed with it. It shows what the model
// decides; the page's controls are locked while a step runs and once adding has begun.
class BatchDownloadScreen : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_NAMED_ELEMENT(BatchDownloadController)
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY changed)
    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    // The Drama values, in the order they were picked.
    Q_PROPERTY(QVariantList dramas READ dramaList WRITE setDramaList NOTIFY changed)
    // The model's refusal of the dramas (over 50); empty otherwise.
    Q_PROPERTY(QString refusal READ refusal NOTIFY changed)
    // The user, the lock and the download right are as when the page opened.
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QVariantList qualities READ qualities CONSTANT)
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY changed)
    Q_PROPERTY(bool includeVip READ includeVip NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString currentLine READ currentLine NOTIFY changed)
    // One row a drama, keyed "batch-drama-<drama id>": "selected", "title", "subtitle", "failed".
    Q_PROPERTY(KeyedListModel *rows READ rows CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // Empty while no step runs.
    Q_PROPERTY(QString stopLabel READ stopLabel NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    Q_PROPERTY(bool canOpenDownloads READ canOpenDownloads NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

public:
    explicit BatchDownloadScreen(QObject *parent = nullptr);
    ~BatchDownloadScreen() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store);
    [[nodiscard]] QVariantList dramaList() const;
    void setDramaList(const QVariantList &dramas);
    void setDramas(QList<Drama> dramas);

    void classBegin() override {}
    void componentComplete() override { start(); }
    // Makes the model and starts reading; once.
    void start();
    [[nodiscard]] BatchDownloads *batch() const { return m_batch.get(); }

    // The status line of one drama.
    [[nodiscard]] static QString subtitle(const BatchDownloadItem &item, bool includeVip, bool submitted);

    [[nodiscard]] const QString &refusal() const { return m_refusal; }
    [[nodiscard]] bool valid() const;
    [[nodiscard]] bool running() const;
    [[nodiscard]] bool locked() const;
    [[nodiscard]] QString heading() const;
    [[nodiscard]] static QVariantList qualities();
    [[nodiscard]] int qualityIndex() const;
    [[nodiscard]] bool includeVip() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString currentLine() const;
    [[nodiscard]] KeyedListModel *rows() const { return m_rows; }
    [[nodiscard]] QString summary() const;
    [[nodiscard]] QString stopLabel() const;
    [[nodiscard]] bool stopEnabled() const;
    [[nodiscard]] bool canRetry() const;
    [[nodiscard]] bool canOpenDownloads() const;
    [[nodiscard]] QString submitLabel() const;
    [[nodiscard]] bool canSubmit() const;

    Q_INVOKABLE void setQuality(const QVariant &quality);
    Q_INVOKABLE void setIncludeVip(const QVariant &value);
    Q_INVOKABLE void select(int row, const QVariant &value);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void openDownloads();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    QPointer<AppRepository> m_repository;
    StoreBinding m_store{this, LocalStore::Change::Profiles | LocalStore::Change::Settings, [this] { refresh(); }};
    QList<Drama> m_dramas;
    std::unique_ptr<BatchDownloads> m_batch;
    QString m_refusal;
    KeyedListModel *m_rows;
    bool m_started = false;
};
