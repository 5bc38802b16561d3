#include "settings/frame.h"

#include <algorithm>

#include "settings/settings_store.h"

namespace qlm_overlay::settings {

namespace shell = qlm::shell;

shell::UnitSender start_frame_writer(std::shared_ptr<shell::App> app) {
  auto [sender, receiver] = shell::unit_channel();
  // The writer only drains its signals for now; storing the frame comes with the settings file.
  auto thread = shell::spawn_thread(
      [receiver = std::make_shared<shell::UnitReceiver>(std::move(receiver)), app] {
        while (receiver->recv() == shell::Received::kSignal) {
        }
      });
  if (!thread) shell::fatal_error("failed to spawn thread");
  return sender;
}

void restore_main_frame(shell::App& app, const shell::Window& main) {
  std::optional<Frame> frame;
  {
    auto& store = shell::get_state<Store>(app);
    std::lock_guard lock(store.mutex);
    frame = store.settings.frame;
  }
  if (!frame) return;  // the configured size and the system's place
  // Applied as stored; moving it back onto a monitor comes with the frame persistence.
  (void)shell::set_window_position(main, shell::LogicalPosition{double(frame->x), double(frame->y)});
  (void)shell::set_window_size(main, shell::LogicalSize{double(std::max<std::uint32_t>(frame->w, 240)),
                                                        double(std::max<std::uint32_t>(frame->h, 320))});
}

void on_main_window_event(shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  if (shell::window_label(window) != "main") return;
  if (!std::holds_alternative<shell::WindowMoved>(event) && !std::holds_alternative<shell::WindowResized>(event)) {
    return;
  }
  if (auto* persist = shell::try_get_state<FramePersist>(app); persist && !persist->value.load()) return;
  if (auto* writer = shell::try_get_state<FrameWriterSender>(app)) (void)writer->sender.send();
}

}  // namespace qlm_overlay::settings
