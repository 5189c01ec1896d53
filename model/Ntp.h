// The whole public API of the NTP data model: including this header and
// linking libNtp, libOku and libkiv gives a program everything the model
// offers.
#pragma once

#include "Kiv/Exception.h"
#include "Kiv/Ip/VrfName.h"
#include "Kiv/Lumbo/IntfId.h"
#include "Kiv/Ptr.h"
#include "Kiv/String8.h"
#include "Kiv/TextForm.h"
#include "model/entities/Config.h"
#include "model/entities/ConfigNotifiee.h"
#include "model/entities/Status.h"
#include "model/entities/StatusNotifiee.h"
#include "model/registry/ConfigType.h"
#include "model/registry/StatusType.h"
#include "model/text/TextForm.h"
#include "model/values/KeyType.h"
#include "model/values/Server.h"
#include "model/values/SymmetricKey.h"
#include "model/values/Version.h"
#include "model/values/VrfAndHost.h"
#include "model/values/VrfAndIntf.h"
