// The public API of the NTP data model: including this header and linking
// libNtp, libOku and libkiv gives a program the values, Config and Status
// with their collections and observers (and Kiv::observe, which registers an
// observer for as long as a handle lives), their text forms, and the type
// registry with the generic interfaces. Replicating the entities between
// processes adds model/Replication.h, which includes this one.
#pragma once

#include "Kiv/Builtin.h"
#include "Kiv/Exception.h"
#include "Kiv/Deferral.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfEntity.h"
#include "Kiv/IntrospectionReactor.h"
#include "Kiv/KivAttr.h"
#include "Kiv/Observation.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"
#include "model/LibraryVersion.h"
#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/entities/Status.h"
#include "model/entities/StatusNotifiee.h"
#include "model/registry/ConfigGenericIf.h"
#include "model/registry/ConfigType.h"
#include "model/registry/StatusGenericIf.h"
#include "model/registry/StatusType.h"
#include "model/registry/ValueGenericIf.h"
#include "model/registry/ValueTypes.h"
#include "model/text/TextForm.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"
