// Control and resource IDs: the one place where Tarvik's IDs are numbered.
#pragma once

#include <algorithm>
#include <array>

inline constexpr int IDD_MAIN = 102;
inline constexpr int IDR_MAINFRAME = 128;

inline constexpr int IDC_STATUS = 1000;
inline constexpr int IDC_URL_OPEN = 1001;
inline constexpr int IDC_CONNECT = 1002;
inline constexpr int IDC_7DAYS = 1003;
inline constexpr int IDC_GET_TIME = 1006;
inline constexpr int IDC_GET_NTP = 1007;
inline constexpr int IDC_GET_LTO = 1008;
inline constexpr int IDC_GET_SVSTATUS = 1009;
inline constexpr int IDC_USE_MIRROR = 1010;

namespace resource_ids {

inline constexpr std::array kAll{IDD_MAIN,    IDR_MAINFRAME,    IDC_STATUS,  IDC_URL_OPEN,
                                 IDC_CONNECT, IDC_7DAYS,        IDC_GET_TIME, IDC_GET_NTP,
                                 IDC_GET_LTO, IDC_GET_SVSTATUS, IDC_USE_MIRROR};

constexpr bool AllDistinct() {
  auto ids = kAll;
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// IDOK and IDCANCEL are commands of every dialog; no control of ours may take their numbers.
static_assert(AllDistinct(), "two resources share an ID");
static_assert(std::none_of(kAll.begin(), kAll.end(), [](int id) { return id == 1 || id == 2; }),
              "a resource ID collides with IDOK or IDCANCEL");

}  // namespace resource_ids
