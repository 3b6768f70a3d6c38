// How long a guarded change may wait for its confirmation, in seconds.
#pragma once

inline constexpr int kMinRevertSeconds = 60;
inline constexpr int kMaxRevertSeconds = 86400;
