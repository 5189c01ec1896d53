// The whole public API of the NTP data model.
#pragma once
