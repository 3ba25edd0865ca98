#pragma once
// The task dialogs of the kinds that have one, and the kinds' own icons.
namespace tavrin {

// Makes every kind's dialog available to the main window, once.
void register_collector_dialogs();
// Adds the icons the kinds bring in their folders to the window's resources, once.
void register_collector_icons();

}  // namespace tavrin
