#pragma once
// The task dialogs of the kinds that have one.
namespace tavrin {

// Makes every kind's dialog available to the main window, once.
void register_collector_dialogs();

}  // namespace tavrin
