// Tells the helper that loaded this script the active window and the outputs, at the start
// and whenever they change. The helper puts its bus name in place of the marker below.
// Written for both KWin 5.27 (clients, numScreens) and KWin 6 (windows, screens).
const kService = "@TUNELARK_SERVICE@";
const kPath = "/org/tunelark/KWinReport";
const kInterface = "org.tunelark.KWinReport1";
// KWin's ScreenArea, for a KWin that does not name its area options.
const kScreenArea = 7;

function rect(g) {
  return {x: g.x, y: g.y, width: g.width, height: g.height};
}

function activeWindow() {
  return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}

function outputs() {
  const list = {};
  const screens = workspace.screens;
  if (screens !== undefined && screens !== null && typeof screens === "object") {
    for (let i = 0; i < screens.length; ++i) list[String(i)] = rect(screens[i].geometry);
    return list;
  }
  const area = typeof KWin !== "undefined" && KWin.ScreenArea !== undefined ? KWin.ScreenArea
                                                                            : kScreenArea;
  for (let i = 0; i < workspace.numScreens; ++i) {
    list[String(i)] = rect(workspace.clientArea(area, i, workspace.currentDesktop));
  }
  return list;
}

function report() {
  const window = activeWindow();
  const state = {active: null, outputs: outputs()};
  if (window) {
    state.active = {
      pid: window.pid,
      resourceClass: String(window.resourceClass),
      desktopFileName: window.desktopFileName ? String(window.desktopFileName) : "",
      fullScreen: window.fullScreen === true,
      frame: rect(window.frameGeometry)
    };
  }
  callDBus(kService, kPath, kInterface, "Report", JSON.stringify(state));
}

function on(signal, handler) {
  if (signal !== undefined && signal !== null) signal.connect(handler);
}

const watched = [];

function watch(window) {
  if (!window || watched.indexOf(window) >= 0) return;
  watched.push(window);
  const changed = function() {
    if (window === activeWindow()) report();
  };
  on(window.fullScreenChanged, changed);
  on(window.frameGeometryChanged, changed);
}

function forget(window) {
  const at = watched.indexOf(window);
  if (at >= 0) watched.splice(at, 1);
  report();
}

const existing = workspace.windowList !== undefined ? workspace.windowList()
                                                    : workspace.clientList();
for (let i = 0; i < existing.length; ++i) watch(existing[i]);

on(workspace.windowAdded, watch);
on(workspace.clientAdded, watch);
on(workspace.windowRemoved, forget);
on(workspace.clientRemoved, forget);
on(workspace.windowActivated, report);
on(workspace.clientActivated, report);
on(workspace.screensChanged, report);
on(workspace.numberScreensChanged, report);
on(workspace.screenResized, report);
on(workspace.virtualScreenGeometryChanged, report);

report();
