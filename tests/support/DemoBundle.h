#pragma once
// The sample installer bundle of the README's demo: "Demo Setup.app", the built installer inside,
// with everything an installation walks through (notes, licence, choice, options, folder choice,
// progress, release notes, a completion page) and nothing that needs the network. make_demo_bundle
// writes it for the demo; the road renders test draws its windows.

#include "BundleBuilder.h"

#include <string>

// The bundle <folder>/Demo Setup.app, not yet written.
BundleBuilder DemoBundle(const std::string& folder);
// Its payload: the folder "Demo App" with a readme and a small application bundle "Demo.app".
ZipEntries DemoPayload();
