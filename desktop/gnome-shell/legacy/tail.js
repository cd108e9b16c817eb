
function init() {
    return new DesktopService();
}
