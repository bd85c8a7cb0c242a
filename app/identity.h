// The app's identity and every text it shows: the layers below are told them.
// The files a layer keeps in these folders (the log's "backend.log", the
// window's "window-state", the instance's lock and socket) are its own.
#pragma once

#include "backend/report.h"
#include "platform/fs.h"
#include "shell/shell.h"

#include <string>

namespace mx::app {

inline constexpr char kProgramName[] = "marlowix"; // the command, and the Linux window class
inline constexpr char kAppName[] = "Marlowix";
// The app's folder in the user's data, state and cache folders.
inline constexpr char kProfileId[] = "com.marlowix.desktop";
inline constexpr char kLogFolder[] = "logs"; // in the state folder's
inline constexpr char kUsage[] = "Usage: marlowix [--version | --help]\n"
                                 "Opens the Marlowix window and starts the backend found "
                                 "beside the program.\n"
                                 "Other arguments are ignored.\n";
inline constexpr char kClearFailedText[] = "无法删除登录文件夹 ";
inline const std::string kAloneText =
    ": running as the only instance, without the profile's claim: "; // after the app's name

// Where the stored login lives, in the application folder or the data folder's.
inline std::string login_folder() {
  return platform::join(platform::join("cache", "dramabox"), "webview");
}

inline shell::Texts shell_texts() {
  // clang-format off
  return {.page_lost = "无法显示后台页面",
          .no_answer = "没有应答",
          .went_elsewhere = "后台把页面转到了别处",
          .no_display = "无法打开窗口：连接不上显示服务器",
          .display_unset = "没有设置 DISPLAY",
          .main_window = "主窗口",
          .starting = "程序正在启动",
          .opened = "已在默认浏览器中打开 ",
          .not_opened = "无法在默认浏览器中打开 ",
          .downloads = {.running = "正在下载 ", .files = " 个文件", .failed_n = " 个失败",
                        .failed = " 下载失败", .of_all = "共 ", .items = " 个",
                        .done = " 已下载完成", .files_done = " 个文件已下载完成",
                        .cancelled = "已取消", .unknown = "原因不明",
                        .no_temp = "无法在所选文件夹中保存：", .not_moved = "无法放到所选位置",
                        .kept_in = "已下载的内容在 ", .save_title = "保存文件", .save = "保存(_S)",
                        .cancel = "取消(_C)", .open_folder = "打开文件夹(_O)",
                        .not_opened = "无法打开文件夹：", .close_has = "有 ",
                        .close_running = " 个下载尚未完成。关闭窗口将取消下载，不保留未完成的文件。",
                        .close_title = "下载尚未完成", .keep = "继续下载(_K)",
                        .cancel_close = "取消下载并关闭(_C)"},
          .leave = {.question = "确定要离开此页面吗？", .stay = "留在此页(_S)", .leave = "离开(_L)"}};
  // clang-format on
}

inline backend::Texts backend_texts() {
  return {.app_name = kAppName,
          .timed_out = "后台启动超时",
          .ui_not_built = "页面还没有编译完成",
          .app_dir_unknown = "无法确定程序所在的文件夹：",
          .exited = "后台退出了：",
          .no_free_port = "没有可用端口：",
          .cannot_start = "无法启动后台：",
          .failed = "后台启动失败：",
          .log = "日志：",
          .log_unwritable = "后台日志无法写入：",
          .no_python = "没有找到 Python。找过：",
          .on_path = "程序文件夹和 PATH 中的",
          .install = "请安装装有 uvicorn 和 starlette 的 Python 3：解压到程序文件夹中的 " +
                     platform::join("runtime", "python") +
                     "（见 README.txt），\n或装到 PATH 中后执行 python -m pip install uvicorn "
                     "starlette"};
}

} // namespace mx::app
