/* The shared library's own translation unit. Everything it exports comes from the engine's static libraries,
   linked whole; loading it runs only their static initialisers, and there is no entry point of its own. */
