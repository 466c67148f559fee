import QtQuick
import QtQuick.Window
import Kh.Kit

// A modal window showing one sheet file of this module while its view model (`content`) exists.
Window {
    id: window
    property QtObject content: null
    property string source
    signal closeAsked()

    visible: content !== null
    color: Theme.window
    onClosing: function (close) {
        close.accepted = false
        window.closeAsked()
    }
    onContentChanged: {
        if (window.content !== null)
            loader.setSource(Qt.resolvedUrl(window.source), {viewModel: window.content})
        else
            loader.source = ""
    }
    // Title bar and all inside the screen, also where the screen is lower than the sheet.
    WindowFit { window: window }
    WindowFocus { window: window }
    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        // Escape that the sheet did not take itself closes the window, as its close button does.
        Keys.onEscapePressed: window.closeAsked()
    }
}
