// Window main's frame: the persist flag, the frame-writer channel, restore at start-up and the
// window-event handler that feeds the writer.
#pragma once

#include <atomic>

#include "shell/shell.h"
#include "shell/threads.h"

namespace qlm_overlay::settings {

// While false (during the hero-pick layout) moves and resizes of window main are not saved.
struct FramePersist {
  explicit FramePersist(bool on) : value(on) {}
  std::atomic<bool> value;
};

// The sending end of the frame-writer channel: one signal per move or resize of window main.
struct FrameWriterSender {
  explicit FrameWriterSender(qlm::shell::UnitSender s) : sender(std::move(s)) {}
  qlm::shell::UnitSender sender;
};

// Starts the frame-writer thread and returns the sending end of its channel. Ends the process
// with "failed to spawn thread" when the thread cannot be started.
qlm::shell::UnitSender start_frame_writer(std::shared_ptr<qlm::shell::App> app);

// Puts window main at the saved frame before it is first shown. Never fails.
void restore_main_frame(qlm::shell::App& app, const qlm::shell::Window& main);

// The shell's window-event handler: moves and resizes of window main signal the frame writer
// while FramePersist is on. Other windows and other events are ignored.
void on_main_window_event(qlm::shell::App& app, const qlm::shell::Window& window,
                          const qlm::shell::WindowEvent& event);

}  // namespace qlm_overlay::settings
