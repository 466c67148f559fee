#pragma once
// What the application reports about itself, gathered from the managers of the moment: the three
// state snapshots for analytics (permissions, device preferences, settings) and the facts that go
// with a recognition failure's diagnostic event. Each source is asked at the moment of use and
// may be absent (null), in which case its part is skipped or keeps its default.

#include <QObject>

#include <functional>

namespace kh {

class Accessibility;
class AnalyticsClient;
class ASRModelManager;
class BLEManager;
class CrashReporter;
class InputRouter;
class Notifier;
class SettingsStore;
class VoiceComposition;
struct ASRErrorReport;

struct AppReportSources {
    SettingsStore* settings = nullptr;  // required
    std::function<AnalyticsClient*()> analytics;
    std::function<CrashReporter*()> crashReporter;
    std::function<BLEManager*()> deviceLink;
    std::function<Accessibility*()> accessibility;
    std::function<Notifier*()> notifier;
    std::function<VoiceComposition*()> voice;
    std::function<ASRModelManager*()> models;
    std::function<InputRouter*()> router;
};

class AppReports : public QObject {
    Q_OBJECT
public:
    explicit AppReports(AppReportSources sources, QObject* parent = nullptr);

    // The three snapshots, handed to the analytics client, which sends each only when it changed
    // or a day has passed. The permission snapshot waits for the notification service's answer,
    // so it may come after the others. Nothing without an analytics client.
    void captureAnalyticsSnapshots();
    // The diagnostic event of a failure with the facts of this moment; nothing without a reporter.
    void reportRecognitionFailure(const ASRErrorReport& report);

private:
    template <typename T>
    T* source(const std::function<T*()>& get) const {
        return get ? get() : nullptr;
    }
    AppReportSources sources_;
};

}  // namespace kh
