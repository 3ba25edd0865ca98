#include "platform/notes.h"

namespace tavrin::platform::notes {

// The Notes client exists only on Windows.
std::unique_ptr<Session> create_session()
{
    throw NotesError("Notes.NotesSession: COM automation is only available on Windows");
}

ComScope::ComScope() = default;
ComScope::~ComScope() = default;

}  // namespace tavrin::platform::notes
