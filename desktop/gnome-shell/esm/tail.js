
export default class TunelarkHelperExtension extends Extension {
    enable() {
        this._service = new DesktopService();
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}
