#pragma once

// The window shell: one application, its windows, the command bridge and the runtime.
#include <window_shell/access.h>
#include <window_shell/app.h>
#include <window_shell/command.h>
#include <window_shell/context.h>
#include <window_shell/result.h>
#include <window_shell/runtime.h>
#include <window_shell/window.h>
