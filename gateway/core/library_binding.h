// Run-time binding of the optional product libraries (vadrin, ferlo, odrel):
// the shared binder of common/runtime/library_binding.h, by the names the gateway
// has always used.
#pragma once

#include "common/runtime/library_binding.h"

namespace gw {

using common::EntryPoint;
using common::BindEntryPoints;
using common::SslApi;
using common::SslEntryPoints;
using common::LoadSslDll;
using common::Ssl;
using common::SslAvailable;
using common::InitSsl;
using common::WapEntry;
using common::WapEntryPoints;
using common::LoadWapDll;
using common::WapEntryPoint;
using common::SqlEntry;
using common::SqlEntryPoints;
using common::LoadSqlDll;
using common::SqlEntryPoint;
using common::LoadAdminSqlDll;
using common::AdminSqlEntryPoint;
using common::CallSqlCloseAll;

}  // namespace gw
