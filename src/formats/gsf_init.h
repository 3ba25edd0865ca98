#pragma once

namespace tavrin {

// Starts the compound-document library once per process. Its complaints about damaged
// containers go to the debug log: the reader reports the failure itself.
void init_gsf();

}  // namespace tavrin
