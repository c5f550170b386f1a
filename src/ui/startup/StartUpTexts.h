/*
 * Holds the wording as UTF-8 char constants, so code that shows one has to convert it with
 * QString::fromUtf8 first. The two refusal texts point at HalvoManager's own constants, which
 * keeps both places on the same wording. A missing camera has two texts: a shorter one at launch,
 * a fuller one at a join.
 */
#pragma once
// Alert texts of the start-up window and the join.
#include "services/HalvoManager.h"

namespace startup_text {
inline constexpr const char* kCameraRefused = HalvoManager::kCameraRefused;
inline constexpr const char* kMicrophoneRefused = HalvoManager::kMicrophoneRefused;
inline constexpr const char* kNoRoomId = "请输入房间号码";
inline constexpr const char* kNoPassword = "请输入密码";
inline constexpr const char* kNoNickName = "请输入昵称";
inline constexpr const char* kIncomplete = "账号信息不全！";
inline constexpr const char* kNoMicrophone = "未找到麦克风！请检查麦克风连接是否正常";
inline constexpr const char* kNoCameraJoin = "未找到摄像头！请检查摄像头连接是否正常";
inline constexpr const char* kNoCameraLaunch = "未找到摄像头！";
inline constexpr const char* kComingSoon = "敬请期待";
inline constexpr const char* kLoginFailed = "登录失败，请检查当前网络是否良好";
inline constexpr const char* kPasswordChanged = "密码修改成功，去登录";
}  // namespace startup_text
