/*
 * Turns the answers of the monitor's callbacks into the rows, hint texts and scanning flag that
 * QML reads. refresh() is the one place that replaces the held view, flag and rows; the
 * constructor, the language signal and the delay timer call it here, and it emits changed() at
 * most once per call. A scan that nobody asked for goes through showScanningLater(), whose timer
 * sets showAtOnce_ and refreshes again. The text getters look their strings up at each call, so no
 * translated title or hint is stored.
 */
#include "ui/status/chat_section_model.h"

#include <QPointer>

#include <utility>

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"

namespace kh {

namespace {

QString lookUp(std::string_view key) {
    return QString::fromStdString(AppL10n::tr(key));
}

}  // namespace

ChatSectionModel::ChatSectionModel(ChatSectionSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
    // refresh() compares the flag, the view and the rows, so with an empty chat list it would not
    // notice a new language. The extra emit makes QML read titles and hints again.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        refresh();
        emit changed();  // every text is in the new language
    });
    // showAtOnce_ is still true from its initializer, so a scan already running shows in this
    // first pass; the flag then drops and later scans have to wait.
    refresh();
    showAtOnce_ = false;
}

ChatSectionModel::~ChatSectionModel() {
    if (showTimer_) clock().cancel(*showTimer_);
}

void ChatSectionModel::refresh() {
    ChatGPTConversationsView view = sources_.view ? sources_.view() : ChatGPTConversationsView{};
    bool shown = scanning_;
    if (!(sources_.isScanning && sources_.isScanning())) {
        shown = false;
        showAtOnce_ = false;
        // The stored id is emptied as the timer is cancelled, so the next scan can start a timer
        // of its own. A scan over after 300 ms thus leaves no trace on screen.
        if (showTimer_) clock().cancel(*std::exchange(showTimer_, std::nullopt));
    } else if (!shown && showAtOnce_) {
        shown = true;
    } else if (!shown && !showTimer_) {
        showScanningLater();
    }
    QVariantList rows;
    const QString current = lookUp("当前聊天"), unknown = lookUp("状态不可用");
    for (const ChatGPTConversation& c : view.conversations)
        rows.push_back(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(c.id)},
            // A sidebar title is short; a very long one is cut before layout.
            {QStringLiteral("title"), QString::fromStdString(utf8::firstCodePoints(c.title, 300))},
            {QStringLiteral("selected"), c.isSelected},
            {QStringLiteral("stateText"), c.isSelected ? current : unknown},
        });
    // This has to run before the moves below, which empty view and rows.
    const bool same = shown == scanning_ && view.availability == view_.availability &&
                      view.conversations == view_.conversations && rows == rows_;
    view_ = std::move(view);
    scanning_ = shown;
    rows_ = std::move(rows);
    if (!same) emit changed();
}

void ChatSectionModel::showScanningLater() {
    QPointer<ChatSectionModel> self(this);
    showTimer_ = clock().singleShot(kScanShownAfter, [self] {
        if (!self) return;
        // The timer has fired, so its id is forgotten before refresh() could try to cancel it. If
        // the scan has ended meanwhile, refresh() clears showAtOnce_ again.
        self->showTimer_.reset();
        self->showAtOnce_ = true;
        self->refresh();
    });
}

QString ChatSectionModel::title() const {
    return lookUp("ChatGPT 聊天");
}
QString ChatSectionModel::countText() const {
    return QString::fromStdString(AppL10n::tr("可见：%@", qlonglong(view_.conversations.size())));
}
QString ChatSectionModel::explanation() const {
    return lookUp("读取 ChatGPT 侧栏中已经加载的普通聊天；Codex 工作任务仍显示在上方。");
}
QString ChatSectionModel::hint() const {
    switch (view_.availability) {
        case ChatGPTConversationAvailability::ready:
            return {};
        case ChatGPTConversationAvailability::appNotRunning:
            return lookUp("ChatGPT 未运行，打开 ChatGPT 后会自动读取。");
        case ChatGPTConversationAvailability::accessibilityDenied:
            return lookUp("需要辅助功能权限才能读取 ChatGPT 侧栏。");
        case ChatGPTConversationAvailability::sidebarUnavailable:
            return lookUp("未读取到普通聊天。请展开 ChatGPT 侧栏，并确认当前处于 ChatGPT 模式。");
        case ChatGPTConversationAvailability::scanFailed:
            return lookUp("暂时无法读取 ChatGPT 窗口，稍后会自动重试。");
    }
    return {};
}
QString ChatSectionModel::hintSymbol() const {
    switch (view_.availability) {
        case ChatGPTConversationAvailability::ready:
            return {};
        case ChatGPTConversationAvailability::appNotRunning:
            return QStringLiteral("app.dashed");
        case ChatGPTConversationAvailability::accessibilityDenied:
            return QStringLiteral("hand.raised");
        case ChatGPTConversationAvailability::sidebarUnavailable:
            return QStringLiteral("sidebar.left");
        case ChatGPTConversationAvailability::scanFailed:
            return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}
QString ChatSectionModel::rescanHelp() const {
    return lookUp("重新读取 ChatGPT 侧栏");
}
QString ChatSectionModel::openText() const {
    return lookUp("打开");
}

void ChatSectionModel::rescan() {
    showAtOnce_ = true;  // the user asked: the scan shows at once
    if (sources_.rescan) sources_.rescan();
    // If the call above already led to a refresh() that shows the indicator, the flag has done its
    // work and is cleared; otherwise it keeps its value for the next refresh().
    showAtOnce_ = showAtOnce_ && !scanning_;
}

void ChatSectionModel::open(const QString& conversationId) {
    if (sources_.open) sources_.open(conversationId.toStdString());
}

}  // namespace kh
