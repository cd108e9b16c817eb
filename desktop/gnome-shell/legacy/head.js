// GNOME Shell 43 and 44: a script with legacy imports.
/* exported init */
const {Gio, GLib} = imports.gi;
const Main = imports.ui.main;
