// SPDX-License-Identifier: GPL-3.0-or-later
#include "quellin/SessionFactory.h"

namespace quellin {

SessionFactory& SessionFactory::system() {
    // Built on the first call and shared by all callers, who get a reference and must not delete
    // it.
    static SystemSessionFactory factory;
    return factory;
}

std::unique_ptr<Device> SessionFactory::openWith(const QString& address, int port,
                                                 const SessionOptions& options) {
    // The connection attempt is over once open() returns, so only the options that act on later
    // exchanges are applied.
    std::unique_ptr<Device> device = open(address, port);
    device->setAnswerTimeout(options.answer_timeout);
    device->setFastReads(options.fast_reads);
    device->setStopFlag(options.stop);
    return device;
}

std::unique_ptr<Device> SystemSessionFactory::open(const QString& address, int port) {
    return openWith(address, port, SessionOptions());
}

std::unique_ptr<Device> SystemSessionFactory::openWith(const QString& address, int port,
                                                       const SessionOptions& options) {
    // Here the options go in with the constructor, so they are present from the start of the
    // session.
    return std::make_unique<Device>(address, port, 0.1, clock_ref, options);
}

} // namespace quellin
