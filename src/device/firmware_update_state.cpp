/*
 * Turns a raw number into an update state, refusing values outside 0 to 9.
 */
#include "device/firmware_update_state.h"

namespace kh {

std::optional<TonewandFirmwareUpdateState> tonewandFirmwareUpdateStateFromRaw(int raw) {
    if (raw < 0 || raw > 9) return std::nullopt;
    return TonewandFirmwareUpdateState(raw);
}

}  // namespace kh
