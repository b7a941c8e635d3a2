#pragma once

#include <QCoroTask>
#include <QMetaType>
#include <QString>

// The facts about this device that the display mode depends on.
struct AppDevice {
    Q_GADGET
    Q_PROPERTY(bool television MEMBER television)
    Q_PROPERTY(QString version MEMBER version)

public:
    // A television-style device: remote control, no pointer.
    bool television = false;
    // The application version shown to the user.
    QString version;

    // What a desktop is: no television, this build's version.
    [[nodiscard]] static AppDevice desktop();
    // The facts of the device the application runs on; `fallback` stands where nothing can be detected. A
    // desktop always gives desktop().
    static QCoro::Task<AppDevice> detect(AppDevice fallback = desktop());

    friend bool operator==(const AppDevice &, const AppDevice &) = default;
};

Q_DECLARE_METATYPE(AppDevice)
