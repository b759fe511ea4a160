// Handles: allocating and freeing them, the environment, and the helpers every
// area uses (diagnostics on a handle, text results, ASCII case).
#include "sample/driver/driver.h"

#include <algorithm>

namespace tellavo::sample::driver {

namespace {

// Creates and destroys the environment, connection and statement handles, and holds the helpers
// that record a call's outcome on one. A caller's opaque pointer becomes a typed one by way of
// asHandle, which reads the type field in the shared Handle base, so that base must stay first in
// each handle struct. Handles are made in order: environment, connection, then statement, the last
// only once the connection has its SQLite database open.
constexpr const char* kPrefix = "[Tellavo][Sample SIS driver]";

// Nulls *output before looking at type, so a failure after that leaves the caller a null handle,
// not an old value.
SQLRETURN allocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    if (output == nullptr) {
        return SQL_ERROR;
    }
    *output = SQL_NULL_HANDLE;
    switch (type) {
        case SQL_HANDLE_ENV:
            *output = new Env();
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC: {
            auto* env = handleOf<Env>(input, SQL_HANDLE_ENV);
            if (env == nullptr) {
                return SQL_INVALID_HANDLE;
            }
            *output = new Dbc(env);
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT: {
            auto* dbc = handleOf<Dbc>(input, SQL_HANDLE_DBC);
            if (dbc == nullptr) {
                return SQL_INVALID_HANDLE;
            }
            if (dbc->db == nullptr) {
                return addDiag(dbc, "08003", "Connection not open");
            }
            auto* s = new Stmt(dbc);
            // The connection keeps each statement in its set, and freeStatement takes it out
            // again.
            dbc->statements.insert(s);
            *output = s;
            return SQL_SUCCESS;
        }
        // No new handle exists to carry the diagnostic, so it goes on the input handle if there is
        // one.
        default: {
            Handle* h = static_cast<Handle*>(input);
            if (h != nullptr) {
                return addDiag(h, "HYC00",
                               "Handle type " + std::to_string(type) + " not supported");
            }
            return SQL_ERROR;
        }
    }
}

// Handle has no virtual destructor, so each case casts back to the type that was allocated before
// deleting.
SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE h) {
    Handle* handle = asHandle(type, h);
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    switch (type) {
        case SQL_HANDLE_ENV:
            delete static_cast<Env*>(handle);
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC: {
            auto* c = static_cast<Dbc*>(handle);
            // Must come before the delete: Dbc holds the database and its statements as raw
            // pointers, which its destructor would not release.
            disconnect(c);
            delete c;
            return SQL_SUCCESS;
        }
        case SQL_HANDLE_STMT:
            freeStatement(static_cast<Stmt*>(handle));
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

}  // namespace

Handle* asHandle(SQLSMALLINT type, SQLHANDLE h) {
    if (h == nullptr) {
        return nullptr;
    }
    auto* handle = static_cast<Handle*>(h);
    return handle->type == type ? handle : nullptr;
}

SQLRETURN addDiag(Handle* h, const std::string& state, const std::string& message, SQLRETURN rc,
                  SQLINTEGER native) {
    h->diags.push_back({state, native, std::string(kPrefix) + message});
    h->lastReturn = rc;
    return rc;
}

SQLRETURN warn(Handle* h, const std::string& state, const std::string& message) {
    return addDiag(h, state, message, SQL_SUCCESS_WITH_INFO);
}

// An uncut text returns lastReturn, not plain success, so a warning from an earlier text in the
// same call is kept.
SQLRETURN textResult(Handle* h, bool cut) {
    if (cut) {
        return warn(h, "01004", "String data, right truncated");
    }
    return h->lastReturn;
}

// Shifts only A to Z, whatever the locale: 'Q' is 81 - 65 + 97 = 113, 'q'. Bytes of multibyte
// UTF-8 characters pass unchanged.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return s;
}

// Erases s from the set, so a loop over dbc->statements that calls this must not go on using its
// iterator to s.
void freeStatement(Stmt* s) {
    closeCursor(s);
    s->dbc->statements.erase(s);
    delete s;
}

}  // namespace tellavo::sample::driver

using namespace tellavo::sample::driver;

SIS_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return allocHandle(type, input, output);
}

SIS_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    return freeHandle(type, h);
}

SIS_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value,
                                           SQLINTEGER) {
    Env* env = handleOf<Env>(h, SQL_HANDLE_ENV);
    if (env == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (attr == SQL_ATTR_ODBC_VERSION) {
        // The number travels in the pointer itself, so it is cast at pointer width first and then
        // narrowed.
        env->version = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    }
    return SQL_SUCCESS;
}

SIS_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                                           SQLINTEGER*) {
    Env* env = handleOf<Env>(h, SQL_HANDLE_ENV);
    if (env == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (value != nullptr) {
        *static_cast<SQLINTEGER*>(value) = attr == SQL_ATTR_ODBC_VERSION ? env->version : SQL_FALSE;
    }
    return SQL_SUCCESS;
}
