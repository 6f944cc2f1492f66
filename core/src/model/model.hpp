// Every record of the data model.
#pragma once

#include "model/audit.hpp"
#include "model/gateway.hpp"
#include "model/known_hosts.hpp"
#include "model/local_profile.hpp"
#include "model/oauth.hpp"
#include "model/parse.hpp"
#include "model/profile.hpp"
#include "model/requests.hpp"
#include "model/session.hpp"
#include "model/store.hpp"
#include "model/stores.hpp"
#include "model/window.hpp"
