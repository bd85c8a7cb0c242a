// One launch of the backend: the port it listens on and the command that starts it.
#pragma once

#include "platform/process.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mx::backend {

inline constexpr int kListenBacklog = 128;

// A port on 127.0.0.1 that was free a moment ago; it is not reserved.
Result<std::uint16_t> pick_free_port();

// The file in the profile's folder that keeps the backend's port between runs:
// pages keep their storage only while their origin, port included, stays.
inline constexpr char kPortFileName[] = "backend-port";
inline constexpr std::size_t kPortFileMaxBytes = 64;

// The port a port file's text names: decimal digits and an optional line feed,
// from 1024 to 65535 (below that no free-port pick lands); else nothing.
std::optional<std::uint16_t> parse_remembered_port(std::string_view text);

// The port for this launch. Without `state_dir`, a free one. With it: the port
// remembered there when it can be bound now; else a free one, which is
// remembered when none was. A remembered port that is taken only now stays
// remembered for the next start. Failing to remember is no failure.
Result<std::uint16_t> pick_port(const std::string& state_dir);

// Where the backend keeps its stored login; `dramabox_clear_login` deletes it.
inline constexpr char kLoginProfileEnv[] = "QUARN_LOGIN_PROFILE";
// The run's secret, in hex: only the launcher's own requests to the backend
// carry it (the health probe, the first page's address).
inline constexpr char kTokenEnv[] = "QUARN_TOKEN";
inline constexpr std::size_t kTokenBytes = 32;

// `program` -m uvicorn server.app:app --host 127.0.0.1 --port PORT, run in `app_dir`
// with QUARN_STATIC, PYTHONUNBUFFERED and QUARN_CATALOG_CACHE added, and
// kLoginProfileEnv and kTokenEnv (empty: none).
platform::LaunchPlan launch_plan(const std::string& program, const std::string& app_dir,
                                 const std::string& web_ui_dir, std::uint16_t port,
                                 const std::string& login_dir = {}, const std::string& token = {});

} // namespace mx::backend
