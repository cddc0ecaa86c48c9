#pragma once
// The application's mouse cursor (the framework's Application.MouseCursor): the system's wait cursor
// over every window of the application, or the default one.

namespace MouseCursor {

void SetWait();     // shows the wait cursor until SetDefault
void SetDefault();  // back to each window's own cursor
bool IsWait();

}  // namespace MouseCursor
