#pragma once

class QObject;

// Opens the LAN sync page as a new page while the application-wide LAN controller exists; before that, says
// "设备互联尚未就绪" for 4 s and opens nothing. `context` is the asking view's controller: a page it no longer
// exists for is not opened.
void openLanSync(QObject *context);
