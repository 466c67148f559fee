#pragma once
// The recording overlay's shared model: what the capsule and the editor panel show. The overlay
// controller writes it; the views follow it, write back only the edited `text`, and call the
// five callbacks the controller installs. Main thread only.

#include "voice/voice_types.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kh {

// What the overlay shows. `error` carries a message (OverlayState::errorMessage); in capsule mode
// an error with an empty message is the copy presentation. ExclusiveBadge (voice_types.h) names
// the agent session that receives text in exclusive routing mode.
enum class OverlayPhase { recording = 0, processing = 1, editing = 2, error = 3 };

class OverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay's controller")
    Q_PROPERTY(int phase READ phaseValue NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE editText NOTIFY changed)
    Q_PROPERTY(QString draft READ draft NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(bool escHintFlash READ escHintFlash NOTIFY changed)
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY changed)
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY changed)
    Q_PROPERTY(bool capsuleVisible READ capsuleVisible NOTIFY changed)
    Q_PROPERTY(bool capsuleShowCopy READ capsuleShowCopy NOTIFY changed)
public:
    explicit OverlayState(QObject* parent = nullptr);

    OverlayPhase phase() const { return phase_; }
    int phaseValue() const { return static_cast<int>(phase_); }
    const QString& errorMessage() const { return errorMessage_; }
    const QString& text() const { return text_; }
    const QString& draft() const { return draft_; }
    bool isProcessing() const { return isProcessing_; }
    bool buttonAActive() const { return buttonAActive_; }
    const std::optional<ExclusiveBadge>& exclusiveBadge() const { return exclusiveBadge_; }
    bool escHintFlash() const { return escHintFlash_; }
    const QString& sourceLabel() const { return sourceLabel_; }
    const QString& engineLabel() const { return engineLabel_; }
    float recordingLevel() const { return recordingLevel_; }
    bool capsuleVisible() const { return capsuleVisible_; }
    bool capsuleShowCopy() const { return capsuleShowCopy_; }
    // The error shown has a retry action (a recording that could not start has none).
    bool retryAvailable() const { return retryAvailable_; }

    // The phase; `message` is kept only with `error`.
    void setPhase(OverlayPhase phase, const QString& message = {});
    void setTextValue(const QString& text);
    // The user's edit of the text (the editor view's only write).
    void editText(const QString& text) { setTextValue(text); }
    void setDraft(const QString& draft);
    void setIsProcessing(bool value);
    void setButtonAActive(bool value);
    void setExclusiveBadge(const std::optional<ExclusiveBadge>& badge);
    void setEscHintFlash(bool value);
    void setSourceLabel(const QString& label);
    void setEngineLabel(const QString& label);
    // Input level 0 to 1 for the meters (values outside are clamped); no change signal, the
    // meters sample it on their own ticks.
    void setRecordingLevel(float level);
    void setCapsuleVisible(bool value);
    void setCapsuleShowCopy(bool value);
    void setRetryAvailable(bool value);

    // `text` becomes `text`, `draft` empty, phase `editing`.
    void setText(const QString& text);
    // Appends `text` after one separating space (unless the text is empty or already ends with a
    // space or a line feed); `draft` empty, phase `editing`.
    void appendText(const QString& text);

    // Installed by the controller; an unset callback makes its button or key do nothing.
    std::function<void()> onSubmit;
    std::function<void()> onClose;
    std::function<void()> onRetry;
    std::function<void()> onEscape;
    std::function<void(double)> onHeightChange;

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
    }

    OverlayPhase phase_ = OverlayPhase::recording;
    QString errorMessage_;
    QString text_;
    QString draft_;
    bool isProcessing_ = false;
    bool buttonAActive_ = false;
    std::optional<ExclusiveBadge> exclusiveBadge_;
    bool escHintFlash_ = false;
    QString sourceLabel_;
    QString engineLabel_;
    float recordingLevel_ = 0.0f;
    bool capsuleVisible_ = false;
    bool capsuleShowCopy_ = false;
    bool retryAvailable_ = true;
};

}  // namespace kh
