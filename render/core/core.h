#pragma once
// The rendering library's core runtime: engine instance and lifecycle, plugin
// registries, memory, free lists, resource arena, files, streams and chunks,
// errors, string functions and growable arrays.

#include "render/core/engine.h"
#include "render/core/filesys.h"
#include "render/core/freelist.h"
#include "render/core/stringfn.h"
#include "render/core/chunk.h"
#include "render/core/error.h"
#include "render/core/plugin.h"
#include "render/core/resources.h"
#include "render/core/slist.h"
#include "render/core/stream.h"
