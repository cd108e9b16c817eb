// The focused window and the monitors, published on the session bus for tunelark-helper.
// Read-only: no settings, no user interface, nothing of a window's contents. This body is
// shared by both entry forms; each form puts the imports of Gio, GLib and Main before it.

const kBusName = 'org.tunelark.Desktop';
const kObjectPath = '/org/tunelark/Desktop';
const kInterface = `<node>
  <interface name="org.tunelark.Desktop1">
    <method name="GetState">
      <arg direction="out" type="b" name="focused"/>
      <arg direction="out" type="i" name="pid"/>
      <arg direction="out" type="s" name="wmClass"/>
      <arg direction="out" type="b" name="fullScreen"/>
      <arg direction="out" type="b" name="above"/>
      <arg direction="out" type="u" name="windowType"/>
      <arg direction="out" type="(iiii)" name="frame"/>
      <arg direction="out" type="a(iiii)" name="monitors"/>
      <arg direction="out" type="i" name="primary"/>
      <arg direction="out" type="s" name="sandboxedAppId"/>
    </method>
    <signal name="Changed">
      <arg type="b" name="focused"/>
      <arg type="i" name="pid"/>
      <arg type="s" name="wmClass"/>
      <arg type="b" name="fullScreen"/>
      <arg type="b" name="above"/>
      <arg type="u" name="windowType"/>
      <arg type="(iiii)" name="frame"/>
      <arg type="a(iiii)" name="monitors"/>
      <arg type="i" name="primary"/>
      <arg type="s" name="sandboxedAppId"/>
    </signal>
  </interface>
</node>`;

// The arguments of GetState, which Changed carries as well.
const kStateType = '(bisbbu(iiii)a(iiii)is)';

// What the focused window does that changes the answer of GetState.
const kWindowSignals = [
    'position-changed', 'size-changed', 'notify::fullscreen', 'notify::above',
    'notify::minimized', 'unmanaged',
];

class DesktopService {
    enable() {
        this._pending = 0;
        this._window = null;
        this._windowIds = [];
        this._exported = Gio.DBusExportedObject.wrapJSObject(kInterface, this);
        this._exported.export(Gio.DBus.session, kObjectPath);
        this._nameId = Gio.bus_own_name_on_connection(
            Gio.DBus.session, kBusName, Gio.BusNameOwnerFlags.NONE, null, null);
        this._shellIds = [
            [global.display, global.display.connect('notify::focus-window', () => this._follow())],
            [Main.layoutManager,
                Main.layoutManager.connect('monitors-changed', () => this._changed())],
        ];
        this._follow();
    }

    disable() {
        this._unfollow();
        for (const [object, id] of this._shellIds)
            object.disconnect(id);
        this._shellIds = [];
        if (this._pending)
            GLib.source_remove(this._pending);
        this._pending = 0;
        Gio.bus_unown_name(this._nameId);
        this._exported.unexport();
        this._exported = null;
    }

    GetState() {
        const display = global.display;
        const monitors = [];
        for (let i = 0; i < display.get_n_monitors(); i++) {
            const r = display.get_monitor_geometry(i);
            monitors.push([r.x, r.y, r.width, r.height]);
        }
        const primary = display.get_primary_monitor();
        const window = display.get_focus_window();
        if (!window)
            return [false, 0, '', false, false, 0, [0, 0, 0, 0], monitors, primary, ''];
        const f = window.get_frame_rect();
        return [
            true, Math.max(window.get_pid(), 0), window.get_wm_class() ?? '',
            window.is_fullscreen(), window.is_above(), window.get_window_type(),
            [f.x, f.y, f.width, f.height], monitors, primary,
            window.get_sandboxed_app_id() ?? '',
        ];
    }

    _follow() {
        this._unfollow();
        const window = global.display.get_focus_window();
        if (window) {
            this._window = window;
            this._windowIds = kWindowSignals.map(name => window.connect(name, () => {
                if (name === 'unmanaged')
                    this._unfollow();
                this._changed();
            }));
        }
        this._changed();
    }

    _unfollow() {
        for (const id of this._windowIds)
            this._window.disconnect(id);
        this._windowIds = [];
        this._window = null;
    }

    // One signal for a burst of changes, sent once the Shell has settled them, with the state
    // they led to: a listener need not call back into a Shell busy drawing the change.
    _changed() {
        if (this._pending)
            return;
        this._pending = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._pending = 0;
            this._exported?.emit_signal('Changed', new GLib.Variant(kStateType, this.GetState()));
            return GLib.SOURCE_REMOVE;
        });
    }
}
