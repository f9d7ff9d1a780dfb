import QtQuick
import KIV.Shell

// The window's content with stand-ins for the other screens' pages.
ContentView {
    homePage: Component { TestPage { pageName: "home" } }
    accountPage: Component { TestStatePage { pageName: "account" } }
    supportPage: Component { TestPage { pageName: "support" } }
    signInPage: Component { TestStatePage { pageName: "signIn"; implicitHeight: 300 } }
}
