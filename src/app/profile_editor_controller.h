#pragma once

#include "store/local_store.h"
#include "store/store_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The page that adds a user (no profile id) or edits one. The name, the sources and the download right start from
// the user as the store holds it when they are first read, and keep what was typed or ticked after that; what the
// page shows around them (title, which sections, the source list) is read from the store at every notification.
class ProfileEditorController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(LocalStore *store READ store WRITE setStore NOTIFY changed)
    // "" for a new user.
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY changed)
    Q_PROPERTY(QString pinAgain READ pinAgain WRITE setPinAgain NOTIFY changed)
    Q_PROPERTY(QStringList sources READ sources NOTIFY changed)
    Q_PROPERTY(bool download READ download WRITE setDownload NOTIFY changed)
    Q_PROPERTY(bool clearPin READ clearPin WRITE setClearPin NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool clearPinVisible READ clearPinVisible NOTIFY changed)
    // The source list and the download switch; the administrator gets `administratorNote` instead.
    Q_PROPERTY(bool sourcesVisible READ sourcesVisible NOTIFY changed)
    Q_PROPERTY(QString administratorNote READ administratorNote CONSTANT)
    Q_PROPERTY(QString downloadSubtitle READ downloadSubtitle NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(bool deleteVisible READ deleteVisible NOTIFY changed)
    // "留空保留原密码" under the password: only for a user who has one to keep.
    Q_PROPERTY(bool keepPinHintVisible READ keepPinHintVisible NOTIFY changed)
    // One map per source the store offers: "id", "name" and "ticked".
    Q_PROPERTY(QVariantList sourceRows READ sourceRows NOTIFY changed)

public:
    explicit ProfileEditorController(QObject *parent = nullptr);

    [[nodiscard]] LocalStore *store() const { return m_store; }
    void setStore(LocalStore *store);
    [[nodiscard]] const QString &profileId() const { return m_profileId; }
    void setProfileId(QString id);

    [[nodiscard]] QString name() const;
    void setName(QString name);
    [[nodiscard]] const QString &pin() const { return m_pin; }
    void setPin(QString pin);
    [[nodiscard]] const QString &pinAgain() const { return m_pinAgain; }
    void setPinAgain(QString pin);
    [[nodiscard]] QStringList sources() const;
    // Ticks or unticks one source.
    Q_INVOKABLE void setSource(const QString &id, bool ticked);
    [[nodiscard]] bool download() const;
    void setDownload(bool download);
    [[nodiscard]] bool clearPin() const { return m_clearPin; }
    void setClearPin(bool clear);
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const QString &error() const { return m_error; }

    [[nodiscard]] bool isNew() const { return m_profileId.isEmpty(); }
    [[nodiscard]] bool keepPinHintVisible() const { return !isNew(); }
    [[nodiscard]] QString title() const;
    // Editing a protected user other than the administrator.
    [[nodiscard]] bool clearPinVisible() const;
    // A new user, or any user but the administrator.
    [[nodiscard]] bool sourcesVisible() const;
    [[nodiscard]] static QString administratorNote();
    [[nodiscard]] QString downloadSubtitle() const;
    [[nodiscard]] QString saveLabel() const;
    // Editing a user other than the administrator.
    [[nodiscard]] bool deleteVisible() const;
    [[nodiscard]] QVariantList sourceRows() const;

    Q_INVOKABLE void save();
    Q_INVOKABLE void remove();

    // Checks the two password fields, saves the user and closes the page; a refusal goes to the error line.
    QCoro::Task<> saveEdits();
    // Asks first; deletes the user and closes the page.
    QCoro::Task<> deleteUser();

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    // The edited user as the store holds it; none for a new user or one the store no longer has.
    [[nodiscard]] std::optional<LocalProfile> profile() const;
    // Takes the starting values of the fields the user edits, once the store and the user are known.
    void seed() const;
    void setSaving(bool saving);
    void setError(QString error);

    StoreBinding m_store{this, LocalStore::kEverything, [this] { Q_EMIT changed(); }};
    QString m_profileId;
    QString m_pin;
    QString m_pinAgain;
    bool m_clearPin = false;
    bool m_saving = false;
    QString m_error;
    // QML sets the store and the id in any order: nothing is seeded before both are in.
    bool m_building = false;
    mutable bool m_seeded = false;
    mutable QString m_name;
    mutable QStringList m_sources;
    mutable bool m_download = true;
};
