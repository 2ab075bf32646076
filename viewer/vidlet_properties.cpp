/*
 * Builds the control's fixed member tables: a 256-entry property array indexed by DISPID − 1, the
 * persistence order and the nine-method list, together with lookups over them. buildProperties
 * fills the array from explicit calls for control-wide properties, from cameraRows for per-camera
 * properties (cameras 1..4 at each row's own DISPIDs, cameras 5 and 6 packed from 162 on) and from
 * five reserved groups. Each table is a function-local static built on first use.
 * buildPersistenceOrder resolves DISPIDs through propertyDispid, so it reads the finished property
 * table. DISPID lookups index the array or scan the method list; name lookup tries properties
 * before methods.
 */
#include "viewer/vidlet_properties.h"

#include <cstdio>

#include "platform/dispatch.h"

namespace kv4r::viewer {

using platform::Variant;
using platform::VarType;

namespace {

// One per-camera row: the first DISPID (camera 1), the name with %d for the camera number, type,
// start value and kind. Rows are in DISPID order; cameras 5 and 6 follow the same order.
struct CameraRow {
  // Camera c of the row gets first_dispid + c − 1, e.g. bEnableCam3 is 5 + 2 = 7; the next row's
  // first DISPID must be at least four higher or the rows overlap.
  int first_dispid;
  const char* pattern;
  VarType type;
  // Used only for cameras 1..4; cameras 5 and 6 start at the zero value of their type instead.
  Variant start;
  PropKind kind;
};

// Together with the control-wide calls in buildProperties these rows fill each DISPID 1..161 once.
// A row's position r also fixes cameras 5 and 6 at 162 + 2r and 163 + 2r, so inserting or
// reordering rows moves those DISPIDs.
std::vector<CameraRow> cameraRows() {
  const Variant arial = Variant::fromString("Arial");
  const Variant no_box = Variant::fromI4(-1);
  const Variant size18 = Variant::fromI4(18);
  const Variant x5 = Variant::fromI4(5);
  const Variant no = Variant::fromBool(false);
  const Variant yes = Variant::fromBool(true);
  return {
      {1, "dMagnify%d", VarType::R8, Variant::fromR8(1.0), PropKind::Magnify},
      {5, "bEnableCam%d", VarType::Bool, yes, PropKind::EnableCam},
      {9, "bStretch%d", VarType::Bool, no, PropKind::Stretch},
      {18, "bDraw%d", VarType::Bool, yes, PropKind::Draw},
      {24, "strRec%d", VarType::String, Variant::fromString("REC"), PropKind::RecText},
      {28, "iRec%dFontColor", VarType::I4, Variant::fromI4(0xAABBCC), PropKind::RecFontColor},
      {32, "iRec%dBgColor", VarType::I4, no_box, PropKind::RecBgColor},
      {36, "strRec%dFontType", VarType::String, arial, PropKind::RecFontType},
      {40, "iRec%dFontSize", VarType::I4, size18, PropKind::RecFontSize},
      {44, "iRec%dposX", VarType::I4, x5, PropKind::RecPosX},
      {48, "iRec%dposY", VarType::I4, Variant::fromI4(25), PropKind::RecPosY},
      {59, "bRec%d", VarType::Bool, no, PropKind::RecOn},
      {63, "bTxt%d", VarType::Bool, no, PropKind::TxtOn},
      {67, "strTxt%d", VarType::String, Variant::fromString(""), PropKind::TxtText},
      {71, "iTxt%dFontColor", VarType::I4, Variant::fromI4(0x11CC33), PropKind::TxtFontColor},
      {75, "iTxt%dBgColor", VarType::I4, no_box, PropKind::TxtBgColor},
      {79, "strTxt%dFontType", VarType::String, arial, PropKind::TxtFontType},
      {83, "iTxt%dFontSize", VarType::I4, size18, PropKind::TxtFontSize},
      {87, "iTxt%dposX", VarType::I4, x5, PropKind::TxtPosX},
      {91, "bFps%d", VarType::Bool, no, PropKind::FpsOn},
      {95, "iFps%dFontColor", VarType::I4, Variant::fromI4(0x4411CC), PropKind::FpsFontColor},
      {99, "iFps%dBgColor", VarType::I4, no_box, PropKind::FpsBgColor},
      {103, "strFps%dFontType", VarType::String, arial, PropKind::FpsFontType},
      {107, "iFps%dFontSize", VarType::I4, size18, PropKind::FpsFontSize},
      {111, "iFps%dposX", VarType::I4, x5, PropKind::FpsPosX},
      {115, "iFps%dposY", VarType::I4, Variant::fromI4(-45), PropKind::FpsPosY},
      {119, "bTime%d", VarType::Bool, no, PropKind::TimeOn},
      {123, "iTime%dFontColor", VarType::I4, Variant::fromI4(0xDD5522), PropKind::TimeFontColor},
      {127, "iTime%dBgColor", VarType::I4, no_box, PropKind::TimeBgColor},
      {131, "strTime%dFontType", VarType::String, arial, PropKind::TimeFontType},
      {135, "iTime%dFontSize", VarType::I4, size18, PropKind::TimeFontSize},
      {139, "iTime%dposX", VarType::I4, x5, PropKind::TimePosX},
      {143, "iTime%dposY", VarType::I4, x5, PropKind::TimePosY},
      {147, "iTxt%dposY", VarType::I4, Variant::fromI4(-25), PropKind::TxtPosY},
      {152, "bBestFit%d", VarType::Bool, yes, PropKind::BestFit},
  };
}

// The pattern takes the number through snprintf, so it must hold exactly one %d; a name longer
// than 63 characters is cut short.
std::string cameraName(const char* pattern, int camera) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, camera);
  return name;
}

// The zero value of a type: the start of properties that are only stored.
Variant zeroOf(VarType type) {
  Variant out;
  (void)platform::convertVariant(Variant(), type, out);
  return out;
}

// The pane-settings column: what each kind of property sets in a pane's settings.
using PaneSetter = void (*)(PaneSettings&, const Variant&);
// Pairs a property kind with the function that copies a value of that kind into PaneSettings.
struct PaneColumn {
  PropKind kind;
  PaneSetter set;
};
// Kinds missing here, such as the connection settings, Single, BorderTop, BorderBottom, EnableCam
// and Draw, get no to_pane setter. The control-wide Border*, RelativeOsd entries carry camera 0,
// which passes the camera ≤ 4 test, so they do get one.
const PaneColumn kPaneColumns[] = {
    {PropKind::RelativeOsd,
     [](PaneSettings& p, const Variant& v) { p.relative_osd = v.boolValue(); }},
    {PropKind::BorderTime,
     [](PaneSettings& p, const Variant& v) { p.border_time = v.boolValue(); }},
    {PropKind::BorderTxt, [](PaneSettings& p, const Variant& v) { p.border_txt = v.boolValue(); }},
    {PropKind::BorderFps, [](PaneSettings& p, const Variant& v) { p.border_fps = v.boolValue(); }},
    {PropKind::BorderRec, [](PaneSettings& p, const Variant& v) { p.border_rec = v.boolValue(); }},
    {PropKind::Magnify, [](PaneSettings& p, const Variant& v) { p.zoom = v.r8Value(); }},
    {PropKind::Stretch, [](PaneSettings& p, const Variant& v) { p.stretch = v.boolValue(); }},
    {PropKind::BestFit, [](PaneSettings& p, const Variant& v) { p.best_fit = v.boolValue(); }},
    {PropKind::RecOn, [](PaneSettings& p, const Variant& v) { p.rec.on = v.boolValue(); }},
    {PropKind::RecText, [](PaneSettings& p, const Variant& v) { p.rec.text = v.stringValue(); }},
    {PropKind::RecFontColor,
     [](PaneSettings& p, const Variant& v) { p.rec.font_color = v.i4Value(); }},
    {PropKind::RecBgColor, [](PaneSettings& p, const Variant& v) { p.rec.bg_color = v.i4Value(); }},
    {PropKind::RecFontType,
     [](PaneSettings& p, const Variant& v) { p.rec.font_type = v.stringValue(); }},
    {PropKind::RecFontSize,
     [](PaneSettings& p, const Variant& v) { p.rec.font_size = v.i4Value(); }},
    {PropKind::RecPosX, [](PaneSettings& p, const Variant& v) { p.rec.pos_x = v.i4Value(); }},
    {PropKind::RecPosY, [](PaneSettings& p, const Variant& v) { p.rec.pos_y = v.i4Value(); }},
    {PropKind::TxtOn, [](PaneSettings& p, const Variant& v) { p.txt.on = v.boolValue(); }},
    {PropKind::TxtText, [](PaneSettings& p, const Variant& v) { p.txt.text = v.stringValue(); }},
    {PropKind::TxtFontColor,
     [](PaneSettings& p, const Variant& v) { p.txt.font_color = v.i4Value(); }},
    {PropKind::TxtBgColor, [](PaneSettings& p, const Variant& v) { p.txt.bg_color = v.i4Value(); }},
    {PropKind::TxtFontType,
     [](PaneSettings& p, const Variant& v) { p.txt.font_type = v.stringValue(); }},
    {PropKind::TxtFontSize,
     [](PaneSettings& p, const Variant& v) { p.txt.font_size = v.i4Value(); }},
    {PropKind::TxtPosX, [](PaneSettings& p, const Variant& v) { p.txt.pos_x = v.i4Value(); }},
    {PropKind::TxtPosY, [](PaneSettings& p, const Variant& v) { p.txt.pos_y = v.i4Value(); }},
    {PropKind::FpsOn, [](PaneSettings& p, const Variant& v) { p.fps.on = v.boolValue(); }},
    {PropKind::FpsFontColor,
     [](PaneSettings& p, const Variant& v) { p.fps.font_color = v.i4Value(); }},
    {PropKind::FpsBgColor, [](PaneSettings& p, const Variant& v) { p.fps.bg_color = v.i4Value(); }},
    {PropKind::FpsFontType,
     [](PaneSettings& p, const Variant& v) { p.fps.font_type = v.stringValue(); }},
    {PropKind::FpsFontSize,
     [](PaneSettings& p, const Variant& v) { p.fps.font_size = v.i4Value(); }},
    {PropKind::FpsPosX, [](PaneSettings& p, const Variant& v) { p.fps.pos_x = v.i4Value(); }},
    {PropKind::FpsPosY, [](PaneSettings& p, const Variant& v) { p.fps.pos_y = v.i4Value(); }},
    {PropKind::TimeOn, [](PaneSettings& p, const Variant& v) { p.time.on = v.boolValue(); }},
    {PropKind::TimeFontColor,
     [](PaneSettings& p, const Variant& v) { p.time.font_color = v.i4Value(); }},
    {PropKind::TimeBgColor,
     [](PaneSettings& p, const Variant& v) { p.time.bg_color = v.i4Value(); }},
    {PropKind::TimeFontType,
     [](PaneSettings& p, const Variant& v) { p.time.font_type = v.stringValue(); }},
    {PropKind::TimeFontSize,
     [](PaneSettings& p, const Variant& v) { p.time.font_size = v.i4Value(); }},
    {PropKind::TimePosX, [](PaneSettings& p, const Variant& v) { p.time.pos_x = v.i4Value(); }},
    {PropKind::TimePosY, [](PaneSettings& p, const Variant& v) { p.time.pos_y = v.i4Value(); }},
};

// A linear scan over the 38 columns; null when the kind has no column.
PaneSetter paneSetterFor(PropKind kind) {
  for (const PaneColumn& column : kPaneColumns) {
    if (column.kind == kind) return column.set;
  }
  return nullptr;
}

// Every put goes into slot dispid − 1. A DISPID outside 1..256 would index past the array, and a
// second put with the same DISPID would silently replace the first.
std::array<PropertyInfo, kPropertyCount> buildProperties() {
  std::array<PropertyInfo, kPropertyCount> table{};
  auto put = [&](int dispid, std::string name, VarType type, Variant start, bool persisted,
                 PropKind kind, int camera) {
    PropertyInfo& p = table[static_cast<std::size_t>(dispid - 1)];
    p.dispid = dispid;
    p.name = std::move(name);
    p.type = type;
    p.default_value = std::move(start);
    p.persisted = persisted;
    p.kind = kind;
    p.camera = camera;
    // Cameras 5 and 6 have properties but no pane.
    if (camera <= 4) p.to_pane = paneSetterFor(kind);
  };
  const Variant no = Variant::fromBool(false);
  const Variant yes = Variant::fromBool(true);
  const Variant zero = Variant::fromI4(0);
  const Variant empty_text = Variant::fromString("");

  // Control-wide properties carry camera 0; only the two proxy entries are left out of the stored
  // property set.
  put(13, "strIpAddr", VarType::String, empty_text, true, PropKind::IpAddr, 0);
  put(14, "iHttpPort", VarType::I4, Variant::fromI4(80), true, PropKind::HttpPort, 0);
  put(15, "strUserID", VarType::String, empty_text, true, PropKind::UserId, 0);
  put(16, "strUserPWD", VarType::String, empty_text, true, PropKind::UserPwd, 0);
  put(17, "iSvrID", VarType::I4, zero, true, PropKind::SvrId, 0);
  put(22, "bSingle", VarType::Bool, no, true, PropKind::Single, 0);
  put(23, "iPauseTime", VarType::I4, zero, true, PropKind::PauseTime, 0);
  put(52, "bRelativeOSD", VarType::Bool, yes, true, PropKind::RelativeOsd, 0);
  put(53, "bBorderTop", VarType::Bool, no, true, PropKind::BorderTop, 0);
  put(54, "bBorderBottom", VarType::Bool, no, true, PropKind::BorderBottom, 0);
  put(55, "bBorderTime", VarType::Bool, yes, true, PropKind::BorderTime, 0);
  put(56, "bBorderTxt", VarType::Bool, yes, true, PropKind::BorderTxt, 0);
  put(57, "bBorderFps", VarType::Bool, yes, true, PropKind::BorderFps, 0);
  put(58, "bBorderRec", VarType::Bool, yes, true, PropKind::BorderRec, 0);
  put(151, "bSequentialOn", VarType::Bool, no, true, PropKind::SequentialOn, 0);
  put(156, "iBorderStyle", VarType::I4, Variant::fromI4(1), true, PropKind::BorderStyle, 0);
  put(157, "iBgColor", VarType::I4, zero, true, PropKind::BgColor, 0);
  put(158, "iTargetImgWidth", VarType::I4, zero, true, PropKind::TargetImgWidth, 0);
  put(159, "iTargetImgHeight", VarType::I4, zero, true, PropKind::TargetImgHeight, 0);
  put(160, "strIpAddrProxy", VarType::String, empty_text, false, PropKind::IpAddrProxy, 0);
  put(161, "iHttpPortProxy", VarType::I4, zero, false, PropKind::HttpPortProxy, 0);

  // 35 rows: the first four cameras take the row's DISPIDs, and the last row (r = 34) puts cameras
  // 5 and 6 at 230 and 231, just below the reserved block.
  const std::vector<CameraRow> rows = cameraRows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const CameraRow& row = rows[r];
    for (int camera = 1; camera <= 4; ++camera) {
      // Cameras 1..4 are persisted with the row's start value and, through put, receive a pane
      // setter when the kind has one.
      put(row.first_dispid + camera - 1, cameraName(row.pattern, camera), row.type, row.start, true,
          row.kind, camera);
    }
    // Cameras 5 and 6 are only stored; their background colour of the frame rate is a truth
    // value in the interface.
    const VarType stored_type = row.kind == PropKind::FpsBgColor ? VarType::Bool : row.type;
    for (int camera = 5; camera <= 6; ++camera) {
      // Example: row r = 1 (bEnableCam) puts camera 5 at 164 and camera 6 at 165. Both are
      // unpersisted, start at zero and have camera > 4, so to_pane stays null.
      put(162 + 2 * static_cast<int>(r) + camera - 5, cameraName(row.pattern, camera), stored_type,
          zeroOf(stored_type), false, row.kind, camera);
    }
  }

  struct ReservedRow {
    int first_dispid;
    const char* pattern;
    VarType type;
  };
  // Five groups of five fill 232..256, so the last put lands in slot 255, the final one of the
  // array; none is persisted, and each is stored as camera 0.
  for (const ReservedRow& row : {ReservedRow{232, "bReserved%d", VarType::Bool},
                                 ReservedRow{237, "iReserved%d", VarType::I4},
                                 ReservedRow{242, "strReserved%d", VarType::String},
                                 ReservedRow{247, "dReserved%d", VarType::R8},
                                 ReservedRow{252, "fReserved%d", VarType::R4}}) {
    for (int i = 1; i <= 5; ++i) {
      put(row.first_dispid + i - 1, cameraName(row.pattern, i), row.type, zeroOf(row.type), false,
          PropKind::Reserved, 0);
    }
  }
  return table;
}

// Gives 159 DISPIDs: 19 control-wide ones and 35 per-camera kinds for cameras 1..4. That is each
// persisted property exactly once, and cameras 5 and 6, the proxies and the reserved ones are
// absent. The order differs from DISPID order, so moving an entry changes the layout of the stored
// set.
std::vector<int> buildPersistenceOrder() {
  std::vector<int> order;
  // propertyDispid with camera 0 finds only the control-wide entry of a kind; a per-camera kind
  // passed here would give DISPID 0.
  auto control = [&](PropKind kind) { order.push_back(propertyDispid(kind)); };
  auto cameras = [&](PropKind kind) {
    for (int camera = 1; camera <= 4; ++camera) order.push_back(propertyDispid(kind, camera));
  };
  for (PropKind k : {PropKind::SvrId, PropKind::IpAddr, PropKind::HttpPort, PropKind::UserId,
                     PropKind::UserPwd, PropKind::PauseTime}) {
    control(k);
  }
  for (PropKind k : {PropKind::EnableCam, PropKind::Stretch, PropKind::Magnify, PropKind::BestFit,
                     PropKind::Draw}) {
    cameras(k);
  }
  for (PropKind k :
       {PropKind::Single, PropKind::BorderStyle, PropKind::BgColor, PropKind::BorderTop,
        PropKind::BorderBottom, PropKind::BorderTime, PropKind::BorderTxt, PropKind::BorderFps,
        PropKind::BorderRec, PropKind::RelativeOsd, PropKind::SequentialOn,
        PropKind::TargetImgWidth, PropKind::TargetImgHeight}) {
    control(k);
  }
  for (PropKind k : {PropKind::TimeOn,       PropKind::TimeFontColor, PropKind::TimeBgColor,
                     PropKind::TimeFontType, PropKind::TimeFontSize,  PropKind::TimePosX,
                     PropKind::TimePosY,     PropKind::RecOn,         PropKind::RecText,
                     PropKind::RecFontColor, PropKind::RecBgColor,    PropKind::RecFontType,
                     PropKind::RecFontSize,  PropKind::RecPosX,       PropKind::RecPosY,
                     PropKind::TxtOn,        PropKind::TxtText,       PropKind::TxtFontColor,
                     PropKind::TxtBgColor,   PropKind::TxtFontType,   PropKind::TxtFontSize,
                     PropKind::TxtPosX,      PropKind::TxtPosY,       PropKind::FpsOn,
                     PropKind::FpsFontColor, PropKind::FpsBgColor,    PropKind::FpsFontType,
                     PropKind::FpsFontSize,  PropKind::FpsPosX,       PropKind::FpsPosY}) {
    cameras(k);
  }
  return order;
}

}  // namespace

// A function-local static, so the table is built once on the first call, and concurrent first
// calls wait for that one build.
const std::array<PropertyInfo, kPropertyCount>& vidletProperties() {
  static const std::array<PropertyInfo, kPropertyCount> table = buildProperties();
  return table;
}

const PropertyInfo* findProperty(int dispid) {
  // Each slot is filled by buildProperties, so any DISPID in 1..256 yields a complete entry.
  if (dispid < 1 || dispid > kPropertyCount) return nullptr;
  return &vidletProperties()[static_cast<std::size_t>(dispid - 1)];
}

// A scan in DISPID order; 0 when no entry matches, e.g. a per-camera kind with the default camera
// 0. For Reserved with camera 0 it gives the first such entry, 232.
int propertyDispid(PropKind kind, int camera) {
  for (const PropertyInfo& p : vidletProperties()) {
    if (p.kind == kind && p.camera == camera) return p.dispid;
  }
  return 0;
}

// Building this calls propertyDispid, which first builds the property table if it does not yet
// exist.
const std::vector<int>& persistenceOrder() {
  static const std::vector<int> order = buildPersistenceOrder();
  return order;
}

// An argument typed Empty takes any value; GetJpg and GetBmp take two of those and a short. Every
// method DISPID lies above the property range, so DISPID lookups cannot mix the two lists up.
const std::vector<MethodInfo>& vidletMethods() {
  static const std::vector<MethodInfo> methods = {
      {kDispidGetJpg, "GetJpg", VarType::Bool, {VarType::Empty, VarType::Empty, VarType::I2}},
      {kDispidGetBmp, "GetBmp", VarType::Bool, {VarType::Empty, VarType::Empty, VarType::I2}},
      {kDispidRecMovieVrx, "RecMovieVrx", VarType::I4, {VarType::I2, VarType::String}},
      {kDispidRecMovieAvi, "RecMovieAvi", VarType::I4, {VarType::I2, VarType::String}},
      {kDispidSaveJpg, "SaveJpg", VarType::Bool, {VarType::I2, VarType::String}},
      {kDispidSaveBmp, "SaveBmp", VarType::Bool, {VarType::I2, VarType::String}},
      {kDispidGetMacAddr, "GetMacAddr", VarType::String, {}},
      {kDispidGetVersion, "GetVersion", VarType::I4, {}},
      {platform::kDispidAboutBox, "AboutBox", VarType::Empty, {}},
  };
  return methods;
}

// A linear scan; null for any DISPID not in the list, including all property DISPIDs.
const MethodInfo* findMethod(int dispid) {
  for (const MethodInfo& m : vidletMethods()) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

// The first match wins, and properties are tried before methods, so a property would hide a method
// that shares its name.
int vidletDispidOfName(std::string_view name) {
  for (const PropertyInfo& p : vidletProperties()) {
    if (platform::memberNamesEqual(p.name, name)) return p.dispid;
  }
  for (const MethodInfo& m : vidletMethods()) {
    if (platform::memberNamesEqual(m.name, name)) return m.dispid;
  }
  return platform::kDispUnknownName;
}

}  // namespace kv4r::viewer
