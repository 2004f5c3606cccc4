#include "Support/Python/KeyMakingHooks.h"

#include "Crypto/RSACipher.h"
#include "Support/Crypto/ReusedRsaKeys.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace KeyMakingHooksLocal {

using SetOverride = RsaKeyMakingOverride* (*)(RsaKeyMakingOverride*);

// The product module's SetRsaKeyMakingOverride. Python loads each extension module with its
// symbols kept to itself, so a call by name from here would set this module's own copy, which
// no daemon of zeltorane_native reads; the product module's is found through its handle.
SetOverride ProductSetter()
{
    static const SetOverride setter = [] {
        const py::object path = py::module_::import("os").attr("path");
        const std::string file =
            path.attr("abspath")(py::module_::import("zeltorane_native").attr("__file__"))
                .cast<std::string>();
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
        {
            throw std::runtime_error("zeltorane_native is not loaded from " + file);
        }
        void* symbol = dlsym(handle, "_Z23SetRsaKeyMakingOverrideP20RsaKeyMakingOverride");
        // Python holds the module loaded for the life of the process.
        dlclose(handle);
        if (symbol == nullptr)
        {
            throw std::runtime_error("zeltorane_native exports no SetRsaKeyMakingOverride");
        }
        return reinterpret_cast<SetOverride>(symbol);
    }();
    return setter;
}

// One life of the C++ tests' pool, set in the product module for as long as it lasts: a test's
// daemons take the pairs an earlier test's took, in the same order, and protect private keys
// with few rounds. The pool's ciphers are built by this module's copy of RSACipher, from the
// same sources and build as the product's, and hold their key in the one libcrypto both use; the
// product deletes them through their virtual destructor, which stays here.
class ProductKeyLife
{
public:
    ProductKeyLife()
    {
        const SetOverride setProduct = ProductSetter();
        m_life = std::make_unique<ReusedRsaKeys>();
        // The life set the pool in this module's copy; only the product's is to make keys.
        m_pool = SetRsaKeyMakingOverride(nullptr);
        if (RsaKeyMakingOverride* before = setProduct(m_pool); before != nullptr)
        {
            setProduct(before);
            throw std::logic_error("a key-making override is already set in zeltorane_native");
        }
    }

    ~ProductKeyLife()
    {
        // Unset before the life ends: the pool's next pair goes back to the first while no
        // making can reach it.
        ProductSetter()(nullptr);
    }

    ProductKeyLife(const ProductKeyLife&) = delete;
    ProductKeyLife& operator=(const ProductKeyLife&) = delete;

private:
    std::unique_ptr<ReusedRsaKeys> m_life;
    RsaKeyMakingOverride* m_pool = nullptr;
};

// `with ReusedRsaKeys():` holds a life for the block; not nested, not beside another.
struct ProductKeyLifeBlock
{
    std::unique_ptr<ProductKeyLife> life;
};

} // namespace KeyMakingHooksLocal

void AddKeyMakingHooks(py::module_& module)
{
    using namespace KeyMakingHooksLocal;
    py::class_<ProductKeyLifeBlock>(module, "ReusedRsaKeys")
        .def(py::init<>())
        .def("__enter__",
             [](ProductKeyLifeBlock& self) {
                 if (self.life)
                 {
                     throw std::logic_error("this ReusedRsaKeys block is entered already");
                 }
                 self.life = std::make_unique<ProductKeyLife>();
             })
        .def("__exit__", [](ProductKeyLifeBlock& self, const py::args&) {
            self.life.reset();
            return false;
        });
}
