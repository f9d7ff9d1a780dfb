// The precompiled header of this target is what others reuse; it compiles nothing itself.
