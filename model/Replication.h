// Replication of the NTP data model between processes: including this header
// (which includes model/Ntp.h) and linking libNtp, libOku and libkiv gives a
// program the model and everything it needs to mirror Config and Status over
// a socket: the poll loop, byte connections, Unix-domain sockets and socket
// pairs, the replication stream over one connection, the reconnecting client,
// the directory in which a mirror's entities are found or made, the wire
// form of the values, and the state agents' base (Kiv::Entity::KivNboAttrLogSa,
// what publishing an entity hands back), complete, so that no counted
// pointer to an agent meets a type that is only declared.
//
//     Kiv::EventLoop loop;
//     auto [a, b] = Kiv::unixSocketPair();
//     auto source = Kiv::AttrLogConnection::create(loop, a, Kiv::ConnectionSide::accepting);
//     auto mirror = Kiv::AttrLogConnection::create(loop, b, Kiv::ConnectionSide::connecting);
//     source->publish(config);       // mirror->dir() gets its copy
//
// README.md ("A first program") shows a whole program.
#pragma once

#include "Kiv/AttrLogClient.h"
#include "Kiv/AttrLogConnection.h"
#include "Kiv/Dir.h"
#include "Kiv/EventLoop.h"
#include "Kiv/FdConnection.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/NboAttrLogSa.h"
#include "Kiv/SystemException.h"
#include "Kiv/UnixSocket.h"
#include "model/Ntp.h"
#include "model/replication/ValueWire.h"
