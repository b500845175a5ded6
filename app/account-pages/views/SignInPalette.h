#pragma once

#include <QColor>

namespace veltrano::signin::palette {

// The sign-in screen's own colours; the screen is always light, on white.
inline const QColor accent{64, 95, 217};           // #405FD9
inline const QColor fieldFill{246, 248, 252};      // #F6F8FC
inline const QColor line{220, 226, 236};           // #DCE2EC
inline const QColor muted{88, 103, 128};           // #586780
inline const QColor ink{24, 33, 57};               // #182139
inline const QColor link{53, 79, 189};             // #354FBD
inline const QColor warning{170, 38, 58};          // #AA263A
inline const QColor selectedRegion{237, 242, 255}; // #EDF2FF

inline const QColor placeholder{101, 115, 139};     // #65738B
inline const QColor disabledLabel{82, 97, 122};     // #52617A
inline const QColor disabledFill{233, 237, 245};    // #E9EDF5
inline const QColor pickerTrack{237, 241, 247};     // #EDF1F7
inline const QColor expiredBoxFill{241, 243, 247};  // #F1F3F7
inline const QColor rejectedBoxFill{255, 245, 246}; // #FFF5F6
inline const QColor rejectedBoxBorder{189, 67, 84}; // #BD4354

} // namespace veltrano::signin::palette
