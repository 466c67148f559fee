#pragma once
// What the capsule and the editor panel both decide from the overlay's phase: the status icon,
// the text shown while recognising, whether retry shows and whether the level meter moves. Pure
// functions; each view model adds only what its own view shows.

#include "ui/overlay/overlay_state.h"

#include <QString>

namespace kh::overlay {

// A user-interface text in the current language.
QString uiText(const char* key);

// "meter", "spinner", "check" or "warning".
QString statusIconName(OverlayPhase phase);

// "%@ 识别中" with the engine label, or "识别中" without one.
QString recognizingText(const QString& engineLabel);

// Retry is offered for an error only, and only when the error came with a retry action.
bool showsRetry(OverlayPhase phase, bool retryAvailable = true);

// The level meter moves while recording, and only while its view is on screen.
bool meterRuns(OverlayPhase phase, bool onScreen);

}  // namespace kh::overlay
