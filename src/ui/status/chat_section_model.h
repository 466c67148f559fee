#pragma once
// View model of the status tab's ChatGPT section: the chats the ChatGPT conversation monitor
// found in ChatGPT's sidebar (their titles as they are, the open one marked), the hint shown
// instead of the list when they cannot be read, the count in the header, and the two actions
// handed to the monitor (read again, open a chat). Without a monitor it says ChatGPT is not running.
// It announces a change only when something it shows changed. The monitor reads the sidebar every
// 4 s; a scan it started by itself shows the header's progress indicator only once it has run for
// kScanShownAfter, so that the quick scans of an idle window change nothing on screen (a scan the
// user asked for, and one under way when the section is made, show at once).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "scenes/chatgpt_conversation.h"

namespace kh {

struct ChatSectionSources {
    std::function<ChatGPTConversationsView()> view;
    std::function<bool()> isScanning;
    std::function<void()> rescan;
    std::function<void(const std::string& conversationId)> open;
    Clock* clock = nullptr;  // Clock::instance() when absent
};

class ChatSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString hintSymbol READ hintSymbol NOTIFY changed)
    Q_PROPERTY(QString rescanHelp READ rescanHelp NOTIFY changed)
    Q_PROPERTY(QString openText READ openText NOTIFY changed)
    // One map per chat, in the monitor's order: id, title, selected, stateText.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    static constexpr Millis kScanShownAfter{500};

    explicit ChatSectionModel(ChatSectionSources sources = {}, QObject* parent = nullptr);
    ~ChatSectionModel() override;

    QString title() const;
    QString countText() const;
    QString explanation() const;
    bool scanning() const { return scanning_; }
    bool ready() const { return view_.availability == ChatGPTConversationAvailability::ready; }
    QString hint() const;
    QString hintSymbol() const;
    QString rescanHelp() const;
    QString openText() const;
    QVariantList rows() const { return rows_; }

    // Reads the monitor again; the wiring calls it on each of the monitor's changes.
    void refresh();

    Q_INVOKABLE void rescan();
    Q_INVOKABLE void open(const QString& conversationId);

signals:
    void changed();

private:
    Clock& clock() const { return sources_.clock ? *sources_.clock : Clock::instance(); }
    void showScanningLater();

    ChatSectionSources sources_;
    ChatGPTConversationsView view_;
    bool scanning_ = false;   // the indicator shows
    bool showAtOnce_ = true;  // the next scan's indicator shows without waiting
    std::optional<TimerId> showTimer_;
    QVariantList rows_;
};

}  // namespace kh
