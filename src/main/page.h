// The page of links: the view engine over the built-in templates and the
// template functions that the page calls. The page handler itself is
// indexHandler in main/handlers.h.
#pragma once

#include <memory>

#include "view/engine.h"

namespace linkpage {

// The engine over the built-in folder `templates`, for names ending in ".html".
std::unique_ptr<view::Engine> NewViewEngine();

// Adds safehtml, escapeurl and basename to the engine's function table.
void AddTemplateFunctions(view::Engine& engine);

}  // namespace linkpage
