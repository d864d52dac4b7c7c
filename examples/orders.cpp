// Keeps a small table of orders through the driver: creates it in the
// directory given, adds three orders, and reads them back in the order of
// their key. Build it with find_package(vdl) (CMakeLists.txt beside it) or
// with pkg-config:
//   c++ -std=c++17 orders.cpp $(pkg-config --cflags --libs vdl) \
//       -DVDL_DRIVER_PATH="\"$(pkg-config --variable=driver vdl)\""
#include <cstdio>
#include <string>
#include <string_view>

#include "vdl/program.h"

#ifndef VDL_DRIVER_PATH
#error "define VDL_DRIVER_PATH as the path of libv60vdlx.so"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    auto driver = vdl::Driver::load(VDL_DRIVER_PATH);
    if (!driver) {
        std::fprintf(stderr, "cannot load the driver %s\n", VDL_DRIVER_PATH);
        return 1;
    }

    vdl::FileDecl decl;
    decl.name = std::string(argv[1]) + "/ORDERS";
    decl.attributes = VDL_FO_CREATE;
    decl.fields = {{"ORD:NUMBER", vdl::FieldType::Long, 4},
                   {"ORD:CUSTOMER", vdl::FieldType::String, 20},
                   {"ORD:TOTAL", vdl::FieldType::Decimal, 6, {}, 2}};
    decl.keys = {{"", "ORD:BYNUMBER", 0, {1}}};
    vdl::Declaration orders(decl);
    driver->bind(orders);

    auto check = [](const vdl::CallResult& r, const char* what) {
        if (r.error != 0) std::fprintf(stderr, "%s: error %d\n", what, r.error);
        return r.error == 0;
    };
    if (!check(vdl::call(orders.file(), vdl::FILE_CREATE), "create") ||
        !check(vdl::call(orders.file(), vdl::FILE_OPEN, nullptr, {0x12}), "open"))
        return 1;
    struct Order {
        int number;
        const char* customer;
        const char* total;
    };
    for (const Order& o : {Order{30, "Brandt", "120.00"}, Order{10, "Alvarez", "9.95"}, Order{20, "Chen", "1500.50"}}) {
        orders.setInt("ORD:NUMBER", o.number);
        orders.setString("ORD:CUSTOMER", o.customer);
        orders.setDecimal("ORD:TOTAL", std::string_view(o.total));
        if (!check(vdl::call(orders.file(), vdl::FILE_ADD), "add")) return 1;
    }

    // In key order: 10, 20, 30.
    int read = 0, last = 0;
    if (!check(vdl::call(orders.file(), vdl::FILE_SETk, orders.key(0)), "set")) return 1;
    while (vdl::call(orders.file(), vdl::FILE_NEXT).error == 0) {
        int number = static_cast<int>(orders.getInt("ORD:NUMBER"));
        std::printf("%d %s %s\n", number, orders.getString("ORD:CUSTOMER").c_str(), orders.getDecimalText("ORD:TOTAL").c_str());
        if (number <= last) return 1;
        last = number;
        ++read;
    }
    vdl::call(orders.file(), vdl::FILE_CLOSE);
    std::printf("%d orders read back\n", read);
    return read == 3 ? 0 : 1;
}
