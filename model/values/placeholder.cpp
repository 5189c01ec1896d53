namespace Ntp {}
