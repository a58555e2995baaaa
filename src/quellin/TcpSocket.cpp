// SPDX-License-Identifier: GPL-3.0-or-later
// The part of the TCP socket that both platforms share. The platform's half,
// TcpSocket_posix.cpp or TcpSocket_win.cpp, is chosen by the build.

#include "quellin/TcpSocket.h"

namespace quellin {

TcpSocket::~TcpSocket() {
    close();
}

} // namespace quellin
