// Paths of the compiled-in pictures (resource tree "imapwizard"), drawn at
// build time by pictures/DrawPictures.cpp.
#pragma once

namespace pictures {

inline constexpr char kBackground[] = ":/images/mac_background.png";  // 620 x 456
inline constexpr char kLogo[] = ":/images/logo.png";                  // 64 x 48
inline constexpr char kWatermark[] = ":/images/watermark.png";        // 164 x 328
inline constexpr char kWarning[] = ":/images/circlewarning.png";      // the 16 x 16 ones
inline constexpr char kStatus[] = ":/images/circlestatus.png";
inline constexpr char kOk[] = ":/images/ok.png";
inline constexpr char kFail[] = ":/images/fail.png";
inline constexpr char kNotTested[] = ":/images/nottested.png";
inline constexpr char kUser[] = ":/images/user.png";
inline constexpr char kFolder[] = ":/images/folder.png";
inline constexpr char kAppIcon16[] = ":/images/iconapp16.png";
inline constexpr char kAppIcon32[] = ":/images/iconapp32.png";
inline constexpr char kAppIcon48[] = ":/images/iconapp48.png";

}  // namespace pictures
