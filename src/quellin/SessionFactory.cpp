#include "quellin/SessionFactory.h"

namespace quellin {

SessionFactory& SessionFactory::system() {
    static SystemSessionFactory factory;
    return factory;
}

std::unique_ptr<Device> SystemSessionFactory::open(const QString& address, int port) {
    return std::make_unique<Device>(address, port, 0.1, clock_ref);
}

} // namespace quellin
